"""Prints, as JSON, how to run one service of a compose file with `podman run`, as a
compose tool would: {"options": [...], "environment": {...}, "secrets": {NAME:
CONTAINER_PATH}}. The caller supplies the image, the secrets' contents and what the
service depends on. A key it cannot carry over is an error, so that the test running
the service never passes over one.

    compose_service.py COMPOSE_FILE SERVICE
"""

import json
import sys

import yaml

# What the caller takes care of: the image it loaded, that it starts no second copy,
# the database it started, the secrets' contents and whether to pull.
LEFT_TO_THE_CALLER = {"image", "pull_policy", "restart", "depends_on", "secrets", "environment"}


def main():
    compose_file, name = sys.argv[1:]
    service = yaml.safe_load(open(compose_file))["services"][name]
    options = []
    for key, value in service.items():
        if key == "read_only":
            options += ["--read-only"] if value else []
        elif key == "cap_drop":
            for capability in value:
                options += ["--cap-drop", capability]
        elif key == "security_opt":
            for option in value:
                options += ["--security-opt", option]
        elif key not in LEFT_TO_THE_CALLER:
            sys.exit(f"compose_service.py: {name}: cannot run {key} with podman run")
    print(json.dumps({
        "options": options,
        "environment": {key: str(value) for key, value in service.get("environment", {}).items()},
        "secrets": {secret: f"/run/secrets/{secret}" for secret in service.get("secrets", [])},
    }))


if __name__ == "__main__":
    main()
