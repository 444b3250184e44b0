"""Checks the deployment examples as a cluster or compose would take them, since no
cluster runs here: examples/kubernetes/job.yaml keeps to the "restricted" Pod Security
profile, cleans up after itself, runs without the cluster's API token, under requests
and limits, with secret files no other user reads; examples/compose/compose.yaml has a
complete database service (credentials from secrets, a health check with a start
period) and the command's service hardened as the image's own example runs it. Each
setting either names is one the README documents, and each file either mounts is there.
Prints one "example:" line per file.

    manifests_check.py SOURCE_DIR
"""

import os
import re
import sys

import yaml

# Volume types the restricted profile allows.
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
                      "persistentVolumeClaim", "projected", "secret"}


def documented_settings(source):
    """The names the README gives as settings (in backticks), each also as NAME_FILE."""
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    names = set(re.findall(r"`([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)`", readme))
    return names | {name + "_FILE" for name in names}


def job_faults(job, settings):
    faults = []
    job_body = job["spec"]
    pod = job_body["template"]["spec"]
    context = pod.get("securityContext", {})
    if not isinstance(job_body.get("ttlSecondsAfterFinished"), int):
        faults.append("no ttlSecondsAfterFinished: finished Jobs pile up")
    if pod.get("automountServiceAccountToken") is not False:
        faults.append("the cluster's API token is mounted")
    if context.get("runAsNonRoot") is not True or context.get("runAsUser") == 0:
        faults.append("the pod may run as root")
    if context.get("seccompProfile", {}).get("type") not in ("RuntimeDefault", "Localhost"):
        faults.append("no seccomp profile")
    for key in ("hostNetwork", "hostPID", "hostIPC"):
        if pod.get(key):
            faults.append(f"{key} is set")
    for volume in pod.get("volumes", []):
        kinds = set(volume) - {"name"}
        if not kinds <= RESTRICTED_VOLUMES:
            faults.append(f"volume {volume['name']} is of a kind the profile refuses: {kinds}")
        mode = volume.get("secret", {}).get("defaultMode")
        if "secret" in volume and (mode is None or mode & 0o007):
            faults.append(f"secret volume {volume['name']} is readable by every user")
    for container in pod["containers"]:
        name = container["name"]
        security = container.get("securityContext", {})
        if security.get("allowPrivilegeEscalation") is not False:
            faults.append(f"{name}: privilege escalation is allowed")
        if "ALL" not in security.get("capabilities", {}).get("drop", []):
            faults.append(f"{name}: capabilities are kept")
        if set(security.get("capabilities", {}).get("add", [])) - {"NET_BIND_SERVICE"}:
            faults.append(f"{name}: capabilities are added")
        if security.get("privileged") or security.get("runAsNonRoot") is False:
            faults.append(f"{name}: runs privileged or as root")
        if security.get("readOnlyRootFilesystem") is not True:
            faults.append(f"{name}: the root file system is writable")
        resources = container.get("resources", {})
        for bound in ("requests", "limits"):
            missing = {"cpu", "memory"} - set(resources.get(bound, {}))
            if missing:
                faults.append(f"{name}: no {bound} for {sorted(missing)}")
        faults += [f"{name}: {env['name']} is no setting" for env in container.get("env", [])
                   if env["name"] not in settings]
    return faults


def compose_faults(compose, folder, settings):
    faults = []
    services = compose["services"]
    secrets = compose.get("secrets", {})
    db, command = services["db"], services["create-admin"]
    health = db.get("healthcheck", {})
    if not health.get("test") or not health.get("start_period"):
        faults.append("db: no health check with a start period")
    db_env = db.get("environment", {})
    if not {"MARIADB_PASSWORD_FILE", "MARIADB_ROOT_PASSWORD_FILE"} <= set(db_env):
        faults.append("db: credentials not from secrets")
    env = command.get("environment", {})
    if (db_env.get("MARIADB_USER"), db_env.get("MARIADB_DATABASE")) != \
            (env.get("DB_USER"), env.get("DB_NAME")):
        faults.append("create-admin logs in as another account or database than db makes")
    if "ALL" not in command.get("cap_drop", []):
        faults.append("create-admin: capabilities are kept")
    if not any(re.fullmatch(r"no-new-privileges(:true)?", opt)
               for opt in command.get("security_opt", [])):
        faults.append("create-admin: no no-new-privileges")
    if command.get("read_only") is not True:
        faults.append("create-admin: the root file system is writable")
    if command.get("depends_on", {}).get("db", {}).get("condition") != "service_healthy":
        faults.append("create-admin: does not wait for a healthy db")
    faults += [f"create-admin: {name} is no setting" for name in env if name not in settings]
    for name, service in services.items():
        listed = set(service.get("secrets", []))
        faults += [f"{name}: secret {s} is not defined" for s in listed - set(secrets)]
        for key, value in service.get("environment", {}).items():
            secret = re.fullmatch(r"/run/secrets/(\w+)", str(value))
            if key.endswith("_FILE") and not (secret and secret[1] in listed):
                faults.append(f"{name}: {key} names no secret the service mounts")
        for volume in service.get("volumes", []):
            source = volume.split(":")[0]
            if source.startswith(".") and not os.path.exists(os.path.join(folder, source)):
                faults.append(f"{name}: mounts {source}, which is not there")
    return faults


def main():
    source = sys.argv[1]
    settings = documented_settings(source)
    examples = os.path.join(source, "examples")
    job_path = os.path.join(examples, "kubernetes", "job.yaml")
    compose_path = os.path.join(examples, "compose", "compose.yaml")
    checks = [(job_path, job_faults(yaml.safe_load(open(job_path)), settings)),
              (compose_path, compose_faults(yaml.safe_load(open(compose_path)),
                                            os.path.dirname(compose_path), settings))]
    failed = False
    for path, faults in checks:
        name = os.path.relpath(path, source)
        if faults:
            print(f"{name}:\n  " + "\n  ".join(faults), file=sys.stderr)
            failed = True
        else:
            print(f"example: {name}: as a cluster or compose would take it")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
