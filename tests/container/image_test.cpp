// Black-box tests of the container image (the OCI archive that CREATE_ADMIN_IMAGE
// names, ci/stages/image.sh), loaded into a podman storage of the test's own and
// run against the run's MariaDB server over the host's network, the way operators
// run it: a read-only root file system, no capabilities, settings from the
// environment or from mounted secret files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_database_test.hpp"
#include "tests/support/bcrypt_oracles.hpp"
#include "tests/support/command_run.hpp"
#include "tests/support/expect.hpp"
#include "tests/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandRun;
using test_support::Env;
using test_support::kPingFailed;
using test_support::Lines;
using test_support::StartsWith;

constexpr char kPodman[] = "/usr/bin/podman";
// The image's fixed user, which mounted secrets must be readable by.
constexpr uid_t kImageUser = 65532;

// Where a host file appears in the container (read-only).
struct Mount {
  std::string host;
  std::string container;
};

class ContainerImage : public test_support::AppDatabaseTest {
 protected:
  ContainerImage() = default;
  explicit ContainerImage(const std::string& state_file) : AppDatabaseTest(state_file) {}

  static void SetUpTestSuite() {
    const char* archive = std::getenv("CREATE_ADMIN_IMAGE");
    if (archive == nullptr) {
      skip_reason_ = "no image: ci/stages/image.sh builds one and names it in CREATE_ADMIN_IMAGE";
      return;
    }
    if (!fs::exists(kPodman)) {
      skip_reason_ = "podman is not installed (ci/provision/install-deps.sh installs it)";
      return;
    }
    char folder[] = "/tmp/create-admin-podman.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      load_failure_ = "no folder for podman's storage";
      return;
    }
    storage_ = folder;
    const auto info = Podman({"info"});
    if (info.exit_code != 0) {
      skip_reason_ = "this machine cannot run containers: " + info.err;
      return;
    }
    // A failure here fails each test (in SetUp): gtest would show the suite skipped.
    const auto loaded = Podman({"load", "--input", archive});
    std::smatch name;
    if (loaded.exit_code != 0 ||
        !std::regex_search(loaded.out, name, std::regex("Loaded image: (\\S+)"))) {
      load_failure_ = "podman load " + std::string(archive) + ": " + loaded.out + loaded.err;
      return;
    }
    image_ = name[1];
  }

  static void TearDownTestSuite() {
    if (storage_.empty()) return;
    Podman({"rmi", "--all", "--force"});
    fs::remove_all(storage_);
    storage_.clear();
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_EQ(load_failure_, "");
    AppDatabaseTest::SetUp();
  }

  // podman with this suite's storage, which no other podman use here shares.
  static test_support::ProcessResult Podman(std::vector<std::string> args,
                                            const Env& settings = {}) {
    const std::vector<std::string> storage = {
        "--root", storage_ + "/root", "--runroot", storage_ + "/run",  "--storage-driver",
        "vfs",    "--cgroup-manager", "cgroupfs",  "--events-backend", "file"};
    args.insert(args.begin(), storage.begin(), storage.end());
    Env env = settings;
    env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    env["HOME"] = storage_;
    return test_support::RunProcess(kPodman, args, env, test_support::kEventLimit);
  }

  // Runs the image once with `settings` in its environment, passed by name so that no
  // value shows on podman's command line, `mounts` read-only, and `hardening` (by
  // default as the operators' guide runs it).
  CommandRun RunImage(const Env& settings, const std::vector<Mount>& mounts = {},
                      const std::vector<std::string>& hardening = {
                          "--read-only", "--read-only-tmpfs=false", "--cap-drop", "all",
                          "--security-opt", "no-new-privileges"}) {
    std::vector<std::string> args = {
        "run", "--rm", "--pull=never", "--runtime", "runc", "--network", "host",
        // podman's own limits exceed what this machine lets a container have.
        "--ulimit", "nofile=" + Limit(RLIMIT_NOFILE), "--ulimit", "nproc=" + Limit(RLIMIT_NPROC)};
    args.insert(args.end(), hardening.begin(), hardening.end());
    for (const auto& mount : mounts) {
      args.insert(args.end(), {"--volume", mount.host + ":" + mount.container + ":ro"});
    }
    for (const auto& [name, value] : settings) args.insert(args.end(), {"--env", name});
    args.push_back(image_);
    return test_support::CheckRun(settings, Podman(args, settings));
  }

  // The lines of a run that created the account, and of one that found it.
  Lines Created() const {
    return {Connected(), "Admin user created successfully with ID: 1",
            std::string("Email: ") + test_support::kAdminEmail, "Role: admin",
            "Database connection closed"};
  }
  Lines Found() const {
    return {Connected(), "Admin user already exists with ID: 1", "Database connection closed"};
  }

  // A secret file as a cluster mounts one: readable by the image's user alone.
  std::string Secret(const std::string& name, const std::string& content) {
    if (secrets_.empty()) {
      secrets_ = fs::temp_directory_path() / ("create-admin-secrets-" + db_);
      fs::remove_all(secrets_);
      fs::create_directories(secrets_);
    }
    const fs::path path = secrets_ / name;
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(chown(path.c_str(), kImageUser, kImageUser), 0);
    fs::permissions(path, fs::perms::owner_read);
    return path.string();
  }

  void TearDown() override {
    if (!secrets_.empty()) fs::remove_all(secrets_);
  }

  static std::string Limit(int resource) {
    rlimit limit{};
    getrlimit(resource, &limit);
    const auto value = std::to_string(std::min<rlim_t>(limit.rlim_max, 1024));
    return value + ":" + value;
  }

  inline static std::string storage_;
  inline static std::string image_;
  inline static std::string skip_reason_;
  inline static std::string load_failure_;
  fs::path secrets_;
};

TEST_F(ContainerImage, CreatesTheAccountThenFindsIt) {
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "image-Admin-pw";
  const CommandRun created = RunImage(env);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.messages, Created());
  ExpectOneCompleteAdminRow();
  const std::string hash = Users()[0][3];
  EXPECT_EQ(test_support::CryptR("image-Admin-pw", hash), hash);

  // Found, with the host name looked up through the image's name service settings.
  env.erase("ADMIN_PASSWORD");
  env["DB_HOST"] = "localhost";
  const CommandRun found = RunImage(env);
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.messages, Found());
  EXPECT_EQ(Users().size(), 1u);
}

TEST_F(ContainerImage, AWrongDatabasePasswordEndsWithOneLine) {
  CreateAccount("image_user", "IDENTIFIED BY 'image-Db-pw'");
  Env env = BaseEnv();
  env["DB_USER"] = "image_user";
  env["DB_PASSWORD"] = "wrong-Db-pw";
  env["ADMIN_PASSWORD"] = "never-used-pw";
  const CommandRun run = RunImage(env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.messages, (Lines{kPingFailed + "Error 1045 (28000): Access denied for user "
                                               "'image_user'@'localhost' (using password: YES)"}));
  EXPECT_TRUE(Users().empty());
}

TEST_F(ContainerImage, SettingsFromMountedSecretFiles) {
  CreateAccount("image_user", "IDENTIFIED BY 'image-Db-pw'");
  const std::vector<Mount> mounts = {
      {Secret("db-user", "image_user\n"), "/run/secrets/db-user"},
      {Secret("db-password", "image-Db-pw\n"), "/run/secrets/db-password"},
      {Secret("admin-password", "secret-Admin-pw\n"), "/run/secrets/admin-password"}};
  Env env = BaseEnv();
  env["DB_USER_FILE"] = "/run/secrets/db-user";
  env["DB_PASSWORD_FILE"] = "/run/secrets/db-password";
  env["ADMIN_PASSWORD_FILE"] = "/run/secrets/admin-password";
  const CommandRun run = RunImage(env, mounts);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.messages[0], Connected());
  ExpectOneCompleteAdminRow();
  const std::string hash = Users()[0][3];
  EXPECT_EQ(test_support::CryptR("secret-Admin-pw", hash), hash);
}

TEST_F(ContainerImage, TzNamesAZoneOfTheImagesTimeZoneData) {
  // Kathmandu is 5:45 ahead of UTC all year: no other zone gives these stamps.
  Env env = BaseEnv();
  env["DB_PORT"] = test_support::ClosedPort();
  env["TZ"] = "Asia/Kathmandu";
  const std::time_t before = std::time(nullptr);
  const CommandRun run = RunImage(env);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(run.stamps.size(), 1u);
  auto kathmandu = [](std::time_t when) {
    when += 5 * 3600 + 45 * 60;
    std::tm fields{};
    gmtime_r(&when, &fields);
    char text[32];
    std::strftime(text, sizeof(text), "%Y/%m/%d %H:%M:%S", &fields);
    return std::string(text);
  };
  EXPECT_GE(run.stamps[0], kathmandu(before));
  EXPECT_LE(run.stamps[0], kathmandu(after));
}

TEST_F(ContainerImage, VerifiesTheServerAgainstAMountedCa) {
  ASSERT_EQ(server_.Exec("SET GLOBAL require_secure_transport = ON"), "");
  std::ifstream ca_file(test_support::StateValue(test_support::MariaDbServerState(), "DIR") +
                        "/tls/ca.pem");
  const std::string ca = Secret("db-ca.pem", std::string(std::istreambuf_iterator<char>(ca_file),
                                                         std::istreambuf_iterator<char>()));
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = "tls-Admin-pw";
  env["DB_SSL_MODE"] = "VERIFY_IDENTITY";
  env["DB_SSL_CA"] = "/run/secrets/db-ca.pem";
  const CommandRun verified = RunImage(env, {{ca, "/run/secrets/db-ca.pem"}});
  // Not trusted by the image's own CA certificates.
  env.erase("DB_SSL_CA");
  const CommandRun untrusted = RunImage(env);
  server_.Exec("SET GLOBAL require_secure_transport = OFF");

  EXPECT_EQ(verified.exit_code, 0);
  ASSERT_GE(verified.messages.size(), 2u);
  EXPECT_EQ(verified.messages[0], Connected());
  EXPECT_TRUE(test_support::IsLinkLine(verified.messages[1], "VERIFY_IDENTITY"));
  EXPECT_EQ(untrusted.exit_code, 1);
  ASSERT_EQ(untrusted.messages.size(), 1u);
  EXPECT_TRUE(StartsWith(untrusted.messages[0], kPingFailed + "the server's certificate is not "
                                                              "trusted ("));
}

// Each architecture's archive, as shipped, loads without unpacking (podman reads the
// manifest `docker save` writes); run, the image says where it is: a loopback address
// that refuses is the container itself.
TEST_F(ContainerImage, TheAmd64ArchiveLoadsAsShippedAndKnowsItIsAContainer) {
  const std::string multi = std::getenv("CREATE_ADMIN_IMAGE");
  const std::string single = multi.substr(0, multi.size() - 4) + "-amd64.tar";
  ASSERT_EQ(Podman({"rmi", "--all", "--force"}).exit_code, 0);
  const auto loaded = Podman({"load", "--input", single});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_NE(loaded.out.find("Loaded image: "), std::string::npos) << loaded.out;
  EXPECT_NE(loaded.out.find("create-admin:1.0.0"), std::string::npos) << loaded.out;
  Env env = BaseEnv();
  env["DB_PORT"] = test_support::ClosedPort();
  const CommandRun run = RunImage(env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_TRUE(run.messages[0].ends_with(
      "connection refused at 127.0.0.1:" + env["DB_PORT"] +
      "; inside a container, 127.0.0.1 is the container itself: set DB_HOST to the database's "
      "host name"))
      << run.messages[0];
}

// The compose example's command service, run as a compose tool runs it, against an
// account made as the example's database service makes it on its first start (every
// right on the database, then narrowed by the example's init file): created, then found.
TEST_F(ContainerImage, TheComposeExampleCreatesTheAccountThenFindsIt) {
  const std::string source = CREATE_ADMIN_SOURCE_DIR;
  const auto described =
      test_support::RunProcess("/usr/bin/python3",
                               {"-B", source + "/tests/examples/compose_service.py",
                                source + "/examples/compose/compose.yaml", "create-admin"},
                               {}, std::chrono::seconds(30));
  ASSERT_EQ(described.exit_code, 0) << described.err;
  const auto service = nlohmann::json::parse(described.out);

  Env env = service["environment"].get<Env>();
  const std::string account = "'" + env["DB_USER"] + "'@'%'";
  ASSERT_EQ(server_.Exec("DROP USER IF EXISTS " + account), "");
  ASSERT_EQ(server_.Exec("CREATE USER " + account + " IDENTIFIED BY 'compose-Db-pw'"), "");
  ASSERT_EQ(server_.Exec("GRANT ALL ON `" + db_ + "`.* TO " + account), "");
  ASSERT_EQ(server_.Exec("USE `" + db_ + "`"), "");
  std::ifstream grants_file(source + "/examples/compose/narrow-grants.sql");
  std::string statement;
  for (std::string line; std::getline(grants_file, line);) {
    if (line.starts_with("--")) continue;
    statement += line + "\n";
    if (!line.ends_with(";")) continue;
    ASSERT_EQ(server_.Exec(statement), "") << statement;
    statement.clear();
  }

  // Each secret holds what the setting that names it reads.
  const std::map<std::string, std::string> secret_for = {
      {"DB_PASSWORD_FILE", "compose-Db-pw\n"}, {"ADMIN_PASSWORD_FILE", "compose-Admin-pw\n"}};
  std::vector<Mount> mounts;
  for (const auto& [name, path] : service["secrets"].items()) {
    const auto setting = std::find_if(env.begin(), env.end(), [&](const auto& entry) {
      return entry.second == path.get<std::string>();
    });
    ASSERT_NE(setting, env.end()) << "no setting reads secret " << name;
    ASSERT_TRUE(secret_for.contains(setting->first)) << setting->first;
    mounts.push_back({Secret(name, secret_for.at(setting->first)), path});
  }
  // The database this test started, in place of the example's db service.
  env["DB_HOST"] = "127.0.0.1";
  env["DB_PORT"] = server_.port();
  env["DB_NAME"] = db_;
  const auto options = service["options"].get<std::vector<std::string>>();
  const CommandRun created = RunImage(env, mounts, options);
  const CommandRun found = RunImage(env, mounts, options);
  const auto grants = server_.Query("SHOW GRANTS FOR " + account);
  server_.Exec("DROP USER " + account);

  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.messages, Created());
  const std::string hash = Users()[0][3];
  EXPECT_EQ(test_support::CryptR("compose-Admin-pw", hash), hash);
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.messages, Found());
  for (const auto& grant : grants) EXPECT_EQ(grant[0].find("ALL PRIVILEGES"), std::string::npos);
}

// The image against MariaDB 11.8, whose PARSEC login the image's Connector/C 3.4 (Debian
// 13's) has: created, then found, the password never sent as it is.
class ContainerImageOnMariaDb118 : public ContainerImage {
 protected:
  ContainerImageOnMariaDb118() : ContainerImage(MARIADB118_SERVER_STATE) {}
};

TEST_F(ContainerImageOnMariaDb118, AParsecLoginCreatesTheAccountThenFindsIt) {
  InstallPlugin("parsec", "auth_parsec");
  CreateAccount("image_parsec", "IDENTIFIED VIA parsec USING PASSWORD('image-Parsec-pw')");
  Env env = BaseEnv();
  env["DB_USER"] = "image_parsec";
  env["DB_PASSWORD"] = "image-Parsec-pw";
  env["ADMIN_PASSWORD"] = "image-Admin-pw";
  const CommandRun created = RunImage(env);
  EXPECT_EQ(created.exit_code, 0);
  EXPECT_EQ(created.messages, Created());
  env.erase("ADMIN_PASSWORD");
  const CommandRun found = RunImage(env);
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.messages, Found());
  ExpectOneCompleteAdminRow();
}

}  // namespace
