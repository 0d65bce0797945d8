/*
 * Runs a child command with pipes on POSIX. The constructor forks, wires the child's stdin, stdout
 * and stderr and execs the command, while the parent keeps its ends in in_, out_ and err_.
 * read_line buffers stdout in out_buf_ and returns it a line at a time within a deadline,
 * drain_stderr gathers what the non-blocking stderr holds, and write feeds stdin. wait reaps the
 * child once and caches its status in status_, which running and kill consult. The destructor
 * kills a child still running and closes the pipes.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace corvane::test {

namespace {

// Keeps the parent's pipe ends out of later children, where an inherited write end would keep a
// pipe from ever reaching end-of-file.
void set_cloexec(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    // pin stays at -1 when stdin gets no pipe.
    int pin[2] = {-1, -1}, pout[2], perr[2];
    if ((options.pipe_stdin && pipe(pin) != 0) || pipe(pout) != 0 || pipe(perr) != 0)
        throw std::runtime_error("pipe failed");
    // Ignored for the whole test process, so writing to a child that has gone fails with an error
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child leads its own process group, so kill can signal it together with anything it
        // starts.
        setpgid(0, 0);
        if (options.pipe_stdin) {
            dup2(pin[0], 0);
        } else {
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
        }
        dup2(pout[1], 1);
        // With merge_stderr both streams share the stdout pipe, and the separate stderr pipe then
        // only gives end-of-file.
        dup2(options.merge_stderr ? pout[1] : perr[1], 2);
        // Closes every inherited descriptor from 3 to 1023, including the pipe ends already copied
        // onto 0–2.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (const auto& name : options.unset_env) unsetenv(name.c_str());
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        // 126 for a failed chdir and 127 for a failed exec, as shells report them, so wait can
        // tell them apart.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (options.pipe_stdin) {
        close(pin[0]);
        in_ = pin[1];
        set_cloexec(in_);
    }
    // The parent closes its copies of the write ends, so reads see end-of-file once the child
    // closes its own.
    close(pout[1]);
    close(perr[1]);
    out_ = pout[0];
    err_ = perr[0];
    set_cloexec(out_);
    set_cloexec(err_);
    // err_ is non-blocking so drain_stderr can read until it is empty without hanging.
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    if (running()) {
        kill(SIGKILL);
        // Waits up to 5 s to reap the killed child before the pipes are closed.
        wait(std::chrono::seconds(5));
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void Process::write(const std::string& data) {
    if (in_ < 0) throw std::runtime_error("stdin is closed");
    size_t done = 0;
    while (done < data.size()) {
        // Retries on EINTR and loops over partial writes. Any other error throws, with EPIPE when
        // the child has gone.
        ssize_t n = ::write(in_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("write to child failed: ") + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

void Process::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Process::close_stdout() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

// One poll and at most one read of 4096 bytes. Returns false on timeout, error or end-of-file.
bool Process::fill(int fd, std::string& buf, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return false;
    char tmp[4096];
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    if (out_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete line is returned without its newline, and the rest stays buffered for the
        // next call.
        auto pos = out_buf_.find('\n');
        if (pos != std::string::npos) {
            std::string line = out_buf_.substr(0, pos);
            out_buf_.erase(0, pos + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // At the deadline it returns nothing but keeps the partial line for later.
        if (left.count() <= 0) return std::nullopt;
        if (!fill(out_, out_buf_, left)) {
            // Closed output: give what is left as a last line.
            pollfd p{out_, POLLIN, 0};
            // When fill gets nothing, a one-byte read tells end-of-file from new data. At
            // end-of-file, leftover text with no newline is the last line, and nothing is returned
            // after that. A byte that did arrive is kept, and the loop goes on.
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) {
                char c;
                if (::read(out_, &c, 1) <= 0) {
                    if (out_buf_.empty()) return std::nullopt;
                    std::string line = std::move(out_buf_);
                    out_buf_.clear();
                    return line;
                }
                out_buf_.push_back(c);
            }
        }
    }
}

std::string Process::drain_stderr() {
    char tmp[4096];
    for (;;) {
        // Stops when the non-blocking read finds nothing (or at end-of-file). The result holds all
        // stderr gathered so far, not only the new part.
        ssize_t n = ::read(err_, tmp, sizeof tmp);
        if (n <= 0) break;
        err_buf_.append(tmp, static_cast<size_t>(n));
    }
    return err_buf_;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so the cached status answers every later call.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A normal exit gives its code, and death by a signal gives 128 plus the signal:
            // SIGKILL (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::kill(int sig) {
    // Signals the child's process group and then the child itself, and sends nothing once its
    // status has been taken.
    if (pid_ > 0 && !status_) ::kill(-pid_, sig), ::kill(pid_, sig);
}

bool Process::running() {
    // A zero-timeout wait reaps the child if it has ended, so running also fills status_.
    return pid_ > 0 && !wait(std::chrono::milliseconds(0)).has_value();
}

}  // namespace corvane::test
