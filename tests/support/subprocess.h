#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// A child program with pipes on its standard streams, for tests that drive
// the project's own programs (simulator, headless monitor, X tools). The
// child is killed when the object goes. On Windows `kill` ends the child and
// what it started whatever the signal, with 128 + signal as its status.
class Process {
public:
    struct Options {
        std::map<std::string, std::string> env;  // added to (or replacing in) the parent's
        std::vector<std::string> unset_env;
        std::string cwd;
        bool pipe_stdin = true;
        bool merge_stderr = false;  // stderr into the stdout pipe
    };

    Process(const std::vector<std::string>& argv, const Options& options);
    explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }

    // Writes to the child's standard input.
    void write(const std::string& data);
    void close_stdin();
    // Closes the read end of the child's standard output (its reader goes
    // away); read_line gives nothing from then on.
    void close_stdout();

    // Next line of standard output (without the line break), or nothing when
    // the time runs out or the child closed its output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Lines of standard error read so far (non-blocking).
    std::string drain_stderr();

    // Exit status (or 128 + signal), or nothing when it still runs after the wait.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill(int signal = 9);
    bool running();

private:
#ifdef _WIN32
    bool fill(intptr_t fd, std::string& buf, std::chrono::milliseconds timeout);

    int pid_ = -1;
    // Handles: the pipes, the process and the job that holds it and its children.
    intptr_t in_ = -1, out_ = -1, err_ = -1, proceso_ = -1, trabajo_ = -1;
#else
    bool fill(int fd, std::string& buf, std::chrono::milliseconds timeout);

    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
#endif
    std::string out_buf_, err_buf_;
    std::optional<int> status_;
};

// Runs a command to its end and gives its exit status and standard output.
struct RunResult {
    int status = -1;
    std::string out;
};
RunResult run(const std::vector<std::string>& argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(30),
              const Process::Options& options = {});

}  // namespace corvane::test
