/*
 * Starts and stops the helper processes behind `PrivateBus` and `PrivateKeyring`. A private
 * dbus-daemon is spawned with a generated config that listens in a temporary directory, and its
 * address is read from a pipe on its standard output. gnome-keyring-daemon is then spawned on that
 * bus with the login password on its standard input. Construction waits until it owns the Secret
 * Service name. Each daemon's environment is built only from the temporary home, and each daemon
 * is killed and reaped when its owner is destroyed or its construction fails.
 */
#include "support/keyring.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvanta::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* secrets_name = "org.freedesktop.secrets";

// The daemons see only this environment, so their files stay in the
// temporary home whatever the machine's own XDG variables say.
std::vector<std::string> daemon_environment(const fs::path& root, const std::string& bus)
{
    std::vector<std::string> env = {
        "HOME=" + (root / "home").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
        "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
        "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
        "PATH=/usr/bin:/bin",
    };
    // An empty bus leaves the variable out; that is the case for the bus daemon itself, which has
    // no bus yet.
    if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return env;
}

// A value of -1 marks an end that was never opened.
struct Pipe
{
    int read = -1;
    int write = -1;
};

Pipe make_pipe()
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of spawned children, except where a file action duplicates one
    // onto 0 or 1, since dup2 clears the flag on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    return {fds[0], fds[1]};
}

// Standard input and output come from the given descriptors, or /dev/null
// for -1; standard error always goes to /dev/null, the daemons are chatty.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, int input, int output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // posix_spawnp takes mutable char* arrays, so the environment is copied into strings this
    // function owns; argv is already its own copy.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& entry : env_copy) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH for the program and reports failure in its return value rather
    // than in errno.
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    return pid;
}

// Sends SIGKILL, then waits (retrying on EINTR) so no zombie is left behind. A pid of zero or
// less, the never-started state, is ignored.
void stop(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads one byte at a time so nothing after the newline is taken from the pipe. End of file or an
// error returns what was read so far, which may be empty.
std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    for (;;) {
        const auto got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') return line;
        line += c;
    }
}

bool name_has_owner(GDBusConnection* bus, const char* name)
{
    // Waits at most one second; any failed call counts as the name not being owned.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Waits until `daemon` owns `name` on the bus; a private connection, so the
// process's shared one is left for the code under test.
void wait_for_name(const std::string& address, const char* name, pid_t daemon)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot reach the private bus: " + message);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool owned = false;
    // Polls every 10 ms until the name is owned, ten seconds pass, or the daemon exits (waitpid
    // with WNOHANG stops returning 0 once it has). owned keeps the last answer.
    while (!(owned = name_has_owner(bus, name)) && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(daemon, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The private connection is closed before the check, so it is released even when the function
    // throws.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!owned) throw std::runtime_error(std::string(name) + " did not appear on the private bus");
}

// Open to every client like a desktop's session bus, but it starts only the
// services of the test's own directory.
constexpr std::string_view bus_policy = R"(  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Writes the opening of the config, then appends the shared policy, which closes the busconfig
// element. With unix:dir the daemon chooses a socket in root and prints the address it made.
std::string bus_config(const fs::path& root)
{
    std::string config = "<busconfig>\n  <type>session</type>\n";
    config += "  <listen>unix:dir=" + root.string() + "</listen>\n";
    config += "  <servicedir>" + (root / "services").string() + "</servicedir>\n";
    config += bus_policy;
    return config;
}

} // namespace

PrivateBus::PrivateBus()
{
    const auto& root = home_.path();
    fs::create_directories(root / "home");
    fs::create_directories(root / "services");
    fs::create_directories(root / "run");
    // The runtime directory is open only to its owner, as XDG_RUNTIME_DIR requires.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    const auto config = root / "bus.conf";
    write_file(config, bus_config(root));

    const auto out = make_pipe();
    try {
        // --print-address=1 writes the address to standard output, which is the pipe's write end.
        pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
                     daemon_environment(root, ""), -1, out.write);
    } catch (...) {
        ::close(out.read);
        ::close(out.write);
        throw;
    }
    ::close(out.write);
    address_ = read_line(out.read);
    ::close(out.read);
    // An empty address means the daemon stopped before printing one.
    if (address_.empty()) {
        stop(pid_);
        throw std::runtime_error("the private bus did not start");
    }
}

PrivateBus::~PrivateBus()
{
    stop(pid_);
}

void PrivateBus::add_service(std::string_view name, std::string_view command) const
{
    // The file goes in the servicedir named in the config, which is where the bus looks when a
    // client asks for `name`.
    write_file(home_ / "services" / (std::string(name) + ".service"),
               "[D-BUS Service]\nName=" + std::string(name) + "\nExec=" + std::string(command) + "\n");
}

PrivateKeyring::PrivateKeyring(Login login)
{
    std::vector<std::string> command = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    // Only Unlocked passes --unlock, which makes the daemon read the login password from its
    // standard input.
    if (login == Login::Unlocked) command.insert(command.begin() + 2, "--unlock");
    const auto in = make_pipe();
    try {
        // The pipe's read end becomes the daemon's standard input.
        daemon_ = spawn(command, daemon_environment(bus_.home().path(), bus_.address()), in.read, -1);
    } catch (...) {
        ::close(in.read);
        ::close(in.write);
        throw;
    }
    ::close(in.read);
    // The password of the new login keyring; an empty one would need a prompt.
    constexpr std::string_view password = "orvanta-test";
    // NeverMade writes nothing. Closing the write end ends the daemon's input in both cases.
    const bool written = login == Login::NeverMade ||
                         ::write(in.write, password.data(), password.size()) == ssize_t(password.size());
    ::close(in.write);
    try {
        if (!written) throw std::runtime_error("cannot hand the password to the keyring");
        // A throwing constructor runs no destructor for this object, so the daemon is killed here
        // before rethrowing; bus_ is still destroyed as a fully built member.
        wait_for_name(bus_.address(), secrets_name, daemon_);
    } catch (...) {
        stop(daemon_);
        throw;
    }
    // Set last, so the variable points at the bus only once the keyring owns its name.
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
}

PrivateKeyring::~PrivateKeyring()
{
    // The shared connection of the code under test ends the process when its
    // bus goes away, unless told otherwise.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The bus daemon stops after this body, when bus_ is destroyed, and that closes the shared
        // connection.
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
    }
    stop(daemon_);
}

} // namespace orvanta::test
