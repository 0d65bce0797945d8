// Child programs on Windows: CreateProcessW with pipes on the standard
// streams, in a job object so that killing the child also ends what it
// started, as the process group does on Linux.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "subprocess.h"
#include "temp_dir.h"

namespace corvane::test {

namespace {

// One argument as the C runtime's command-line parser reads it back.
void anade_argumento(std::wstring& linea, const std::wstring& a) {
    if (!linea.empty()) linea += L' ';
    // An argument without space, tab, newline, vertical tab or quote goes in bare; an empty one is
    // quoted so it does not vanish.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        linea += a;
        return;
    }
    linea += L'"';
    for (size_t i = 0;; ++i) {
        size_t barras = 0;
        while (i < a.size() && a[i] == L'\\') ++i, ++barras;
        if (i == a.size()) {
            linea.append(barras * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            linea.append(barras * 2 + 1, L'\\');
        } else {
            linea.append(barras, L'\\');
        }
        linea += a[i];
    }
    linea += L'"';
}

// Names compare case-insensitively, so an option "path" replaces an inherited "Path" (operator[]
// keeps the old spelling of the key) instead of adding a second entry.
struct SinMayusculas {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return std::towupper(x) < std::towupper(y);
        });
    }
};

// The parent's environment with the options' changes, as a block.
std::wstring entorno(const Process::Options& o) {
    std::map<std::wstring, std::wstring, SinMayusculas> vars;
    wchar_t* bloque = GetEnvironmentStringsW();
    for (const wchar_t* p = bloque; *p; p += wcslen(p) + 1) {
        const std::wstring v = p;
        const size_t igual = v.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (igual == std::wstring::npos) continue;
        vars[v.substr(0, igual)] = v.substr(igual + 1);
    }
    FreeEnvironmentStringsW(bloque);
    // Removals come before additions, so a name both unset and set ends up set.
    for (const auto& n : o.unset_env) vars.erase(ancho(n));
    for (const auto& [k, v] : o.env) vars[ancho(k)] = ancho(v);
    std::wstring r;
    // Each entry ends in a NUL and the block in one more.
    for (const auto& [k, v] : vars) r += k + L"=" + v + L'\0';
    r += L'\0';
    return r;
}

// Handles are kept as intptr_t in the header, with -1 meaning none.
HANDLE h(intptr_t v) {
    return reinterpret_cast<HANDLE>(v);
}
intptr_t v(HANDLE h) {
    return reinterpret_cast<intptr_t>(h);
}

// Resetting to -1 makes a second close harmless, so the destructor can close what close_stdin
// already closed.
void cierra(intptr_t& x) {
    if (x != -1) CloseHandle(h(x));
    x = -1;
}

// Pipe ends meant for one child must not leak into another started at the
// same moment: one child is made at a time.
std::mutex& creacion() {
    static std::mutex m;
    return m;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) throw std::invalid_argument("empty command");
    std::wstring linea;
    for (const auto& a : argv) anade_argumento(linea, ancho(a));
    std::wstring bloque = entorno(options);

    // Every pipe end starts inheritable; the parent's ends are then made non-inheritable, so only
    // the child's ends pass to it.
    SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    // The lock is held until the constructor returns, after the child's ends are closed here, so
    // no other child started meanwhile inherits them.
    std::lock_guard lock(creacion());
    if (options.pipe_stdin) {
        if (!CreatePipe(&in_r, &in_w, &heredable, 0)) throw std::runtime_error("pipe failed");
        SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    } else {
        // Without a stdin pipe the child reads from NUL and sees end of input at once.
        in_r = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &heredable,
                           OPEN_EXISTING, 0, nullptr);
    }
    if (!CreatePipe(&out_r, &out_w, &heredable, 1 << 16) || !CreatePipe(&err_r, &err_w, &heredable, 1 << 16))
        throw std::runtime_error("pipe failed");
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    // With merge_stderr both streams share one write end, so their lines interleave in read_line.
    si.hStdError = options.merge_stderr ? out_w : err_w;
    PROCESS_INFORMATION pi{};
    const std::wstring cwd = ancho(options.cwd);
    // CREATE_SUSPENDED lets the child join the job before it runs, so nothing it starts escapes
    // the job; the command line is passed writable because CreateProcessW may change it.
    const BOOL ok = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                   bloque.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // Taken before the CloseHandle calls, which may overwrite it.
    const DWORD error = GetLastError();
    // Closing the parent's copies of the child's ends lets the output pipe report closed once the
    // child and its heirs have gone; otherwise read_line would never see the end.
    CloseHandle(in_r);
    CloseHandle(out_w);
    CloseHandle(err_w);
    if (!ok) {
        for (HANDLE x : {in_w, out_r, err_r})
            if (x) CloseHandle(x);
        throw std::runtime_error(argv[0] + ": CreateProcess failed (" + std::to_string(error) + ")");
    }
    // KILL_ON_JOB_CLOSE ends everything in the job when the destructor closes trabajo_; without a
    // job, kill falls back to TerminateProcess.
    HANDLE trabajo = CreateJobObjectW(nullptr, nullptr);
    if (trabajo) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
        lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(trabajo, JobObjectExtendedLimitInformation, &lim, sizeof lim);
        AssignProcessToJobObject(trabajo, pi.hProcess);
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    pid_ = static_cast<int>(pi.dwProcessId);
    proceso_ = v(pi.hProcess);
    trabajo_ = trabajo ? v(trabajo) : -1;
    in_ = options.pipe_stdin ? v(in_w) : -1;
    out_ = v(out_r);
    err_ = v(err_r);
}

Process::~Process() {
    if (running()) {
        kill();
        wait(std::chrono::seconds(5));
    }
    for (intptr_t* x : {&in_, &out_, &err_, &proceso_, &trabajo_}) cierra(*x);
}

// WriteFile may take only part of the data, so the loop goes on from what was written; it blocks
// while the pipe is full and the child is not reading.
void Process::write(const std::string& data) {
    if (in_ == -1) throw std::runtime_error("stdin is closed");
    size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        if (!WriteFile(h(in_), data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr))
            throw std::runtime_error("write to child failed (" + std::to_string(GetLastError()) + ")");
        done += n;
    }
}

void Process::close_stdin() {
    cierra(in_);
}

// Anonymous pipes cannot be waited on: poll what is there.
bool Process::fill(intptr_t fd, std::string& buf, std::chrono::milliseconds timeout) {
    // Returns true after one read of what is waiting, at most 4096 bytes; false when the pipe is
    // closed, a read fails or the time ends. A zero timeout checks once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD hay = 0;
        if (!PeekNamedPipe(h(fd), nullptr, 0, nullptr, &hay, nullptr)) return false;  // closed
        if (hay > 0) {
            char tmp[4096];
            DWORD n = 0;
            if (!ReadFile(h(fd), tmp, std::min<DWORD>(hay, sizeof tmp), &n, nullptr) || n == 0) return false;
            buf.append(tmp, n);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto pos = out_buf_.find('\n');
        if (pos != std::string::npos) {
            std::string line = out_buf_.substr(0, pos);
            out_buf_.erase(0, pos + 1);
            // Dropping a trailing carriage return makes CRLF output read the same as LF output.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // False means either a timeout or a closed pipe; the second peek tells them apart, and an
        // open pipe loops back to the deadline check.
        if (!fill(out_, out_buf_, left)) {
            DWORD hay = 0;
            if (!PeekNamedPipe(h(out_), nullptr, 0, nullptr, &hay, nullptr)) {
                // Closed output: give what is left as a last line.
                if (out_buf_.empty()) {
                    // The short sleep keeps a caller that polls after the end from spinning.
                    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
                    return std::nullopt;
                }
                std::string line = std::move(out_buf_);
                out_buf_.clear();
                return line;
            }
        }
    }
}

// Returns everything collected so far, not only the new part. With merge_stderr the child never
// had this pipe, so it reads as closed and stays empty.
std::string Process::drain_stderr() {
    while (err_ != -1 && fill(err_, err_buf_, std::chrono::milliseconds(0))) {
    }
    return err_buf_;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // The status is cached, so later calls answer at once even after the handle would tell nothing
    // new.
    if (status_) return status_;
    if (WaitForSingleObject(h(proceso_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD codigo = 0;
    GetExitCodeProcess(h(proceso_), &codigo);
    status_ = static_cast<int>(codigo);
    return status_;
}

void Process::kill(int signal) {
    if (status_) return;
    // For example the default 9 gives 137 and 15 gives 143; nothing happens once an exit status is
    // known.
    const UINT codigo = 128u + static_cast<UINT>(signal);
    if (trabajo_ != -1)
        TerminateJobObject(h(trabajo_), codigo);
    else
        TerminateProcess(h(proceso_), codigo);
}

bool Process::running() {
    // A zero-millisecond wait, which also caches the status once the child has ended.
    return proceso_ != -1 && !wait(std::chrono::milliseconds(0)).has_value();
}

}  // namespace corvane::test
