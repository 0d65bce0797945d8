/*
 * Runs a command with no standard input and stderr merged into stdout, collecting lines until
 * output closes or one shared deadline passes, then waiting for its status.
 */
#include "subprocess.h"

namespace corvane::test {

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
              const Process::Options& options) {
    Process::Options o = options;
    o.pipe_stdin = false;
    o.merge_stderr = true;
    Process p(argv, o);
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = p.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
        r.out += *line + "\n";
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    // The extra 100 ms lets a child that closed its output right at the deadline still report;
    // otherwise the status is -1.
    auto st = p.wait(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) +
        std::chrono::milliseconds(100));
    r.status = st ? *st : -1;
    return r;
}

}  // namespace corvane::test
