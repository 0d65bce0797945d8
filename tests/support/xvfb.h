#pragma once

#include <memory>
#include <string>

namespace corvane::test {

class Process;

// A private X server (Xvfb) for the tests that need a real one: global keys,
// window shapes, screenshots. Starting it sets DISPLAY for this process and
// for the programs it starts afterwards.
class XvfbServer {
public:
    explicit XvfbServer(const std::string& screen = "1920x1080x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Process> server_;
    std::string display_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace corvane::test
