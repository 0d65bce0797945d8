#pragma once

// Polls a condition until it holds or the time runs out; returns the last
// answer. For state another thread changes; loops that must also pump Qt
// events use their own.

#include <chrono>
#include <thread>

namespace corvane::test {

template <class F>
bool esperar(F&& cond, std::chrono::milliseconds limite = std::chrono::seconds(5),
             std::chrono::milliseconds paso = std::chrono::milliseconds(1)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= fin) return cond();
        std::this_thread::sleep_for(paso);
    }
    return true;
}

}  // namespace corvane::test
