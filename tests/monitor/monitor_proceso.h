#pragma once

// corvane-monitor as a child process, its output lines parsed as they come
// on a thread of their own.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/comun/json_util.h"
#include "subprocess.h"

namespace corvane::test {

inline std::filesystem::path programa() {
    return CORVANE_MONITOR_PATH;
}

// One running monitor: its output lines parsed as they come, on a thread of
// their own; standard error read on demand.
class Monitor {
public:
    using Ms = std::chrono::milliseconds;

    Monitor(const std::filesystem::path& datos, const std::filesystem::path& xdg,
            std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {programa().string(), "--datos", datos.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Process::Options po;
        po.env["XDG_CONFIG_HOME"] = xdg.string();
        proc_ = std::make_unique<Process>(argv, po);
        lector_ = std::thread([this] { lee(); });
    }
    ~Monitor() {
        proc_->close_stdin();
        proc_->wait(std::chrono::seconds(5));
        {
            std::lock_guard lock(mutex_);
            fin_ = true;
        }
        proc_->kill();
        if (lector_.joinable()) lector_.join();
    }

    void cmd(const Json& orden) { proc_->write(orden.dump() + "\n"); }
    void escribe(const std::string& linea) { proc_->write(linea + "\n"); }
    void cierra_entrada() { proc_->close_stdin(); }
    // The reader of the monitor's output goes away: the pipe's read end closes.
    void cierra_salida() {
        {
            std::lock_guard lock(mutex_);
            fin_ = true;
        }
        lector_.join();
        proc_->close_stdout();
    }
    void senal(int s) { proc_->kill(s); }
    bool vivo() { return proc_->running(); }
    std::optional<int> espera_fin(Ms limite) { return proc_->wait(limite); }

    // The first line from `desde` on that satisfies `pred`; its index in `indice`.
    std::optional<Json> espera(const std::function<bool(const Json&)>& pred, Ms limite, size_t desde = 0,
                               size_t* indice = nullptr) {
        std::unique_lock lock(mutex_);
        const auto fin = std::chrono::steady_clock::now() + limite;
        size_t i = desde;
        for (;;) {
            for (; i < lineas_.size(); ++i)
                if (pred(lineas_[i])) {
                    if (indice) *indice = i;
                    return lineas_[i];
                }
            if (hay_.wait_until(lock, fin) == std::cv_status::timeout && i == lineas_.size())
                return std::nullopt;
        }
    }
    // The payload of the first event of kind `tipo` (from `desde` on) whose payload satisfies `pred`.
    std::optional<Json> evento(
        const std::string& tipo, Ms limite,
        const std::function<bool(const Json&)>& pred = [](const Json&) { return true; }, size_t desde = 0,
        size_t* indice = nullptr) {
        auto j = espera([&](const Json& l) { return l.value("evento", "") == tipo && pred(l["dato"]); },
                        limite, desde, indice);
        if (!j) return std::nullopt;
        return (*j)["dato"];
    }
    std::vector<Json> lineas() {
        std::lock_guard lock(mutex_);
        return lineas_;
    }
    size_t cuantas() {
        std::lock_guard lock(mutex_);
        return lineas_.size();
    }
    bool linea_no_json() {
        std::lock_guard lock(mutex_);
        return no_json_;
    }

    // Standard error as JSON lines, waiting up to `limite` for at least `n`.
    std::vector<Json> errores(size_t n, Ms limite) {
        const auto fin = std::chrono::steady_clock::now() + limite;
        for (;;) {
            std::vector<Json> r;
            std::string todo = proc_->drain_stderr();
            size_t p = 0;
            for (size_t q; (q = todo.find('\n', p)) != std::string::npos; p = q + 1) {
                std::string l = todo.substr(p, q - p);
                Json j = Json::parse(l, nullptr, false);
                // Lines that are not ours (sanitizer, Qt) are kept as text to fail loudly.
                r.push_back(j.is_discarded() ? Json(l) : j);
            }
            if (r.size() >= n || std::chrono::steady_clock::now() >= fin) return r;
            std::this_thread::sleep_for(Ms(20));
        }
    }

private:
    void lee() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (fin_) return;
            }
            const auto t0 = std::chrono::steady_clock::now();
            auto l = proc_->read_line(Ms(100));
            if (!l) {
                if (std::chrono::steady_clock::now() - t0 < Ms(50)) std::this_thread::sleep_for(Ms(50));
                continue;
            }
            Json j = Json::parse(*l, nullptr, false);
            {
                std::lock_guard lock(mutex_);
                if (j.is_object())
                    lineas_.push_back(std::move(j));
                else
                    no_json_ = true;
            }
            hay_.notify_all();
        }
    }

    std::unique_ptr<Process> proc_;
    std::thread lector_;
    std::mutex mutex_;
    std::condition_variable hay_;
    std::vector<Json> lineas_;
    bool no_json_ = false;
    bool fin_ = false;
};

inline bool es_estado(const Json& l, const char* estado) {
    return l.value("evento", "") == "estado" && l["dato"] == estado;
}

}  // namespace corvane::test
