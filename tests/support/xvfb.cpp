/*
 * Starts Xvfb as a child, reads the display number it prints and points DISPLAY at it while the
 * object lives, then restores or removes the earlier value.
 */
#include "xvfb.h"

#include <cstdlib>
#include <stdexcept>

#include "subprocess.h"

namespace corvane::test {

XvfbServer::XvfbServer(const std::string& screen) {
    if (const char* d = std::getenv("DISPLAY")) {
        had_previous_ = true;
        previous_ = d;
    }
    // -displayfd 1: the server picks a free display and prints its number.
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    // No line within 20 seconds, or an empty one, means the server did not start; its stderr goes
    // into the error.
    auto line = server_->read_line(std::chrono::seconds(20));
    if (!line || line->empty()) throw std::runtime_error("Xvfb did not start: " + server_->drain_stderr());
    display_ = ":" + *line;
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    server_->kill(15);
    server_->wait(std::chrono::seconds(5));
    if (had_previous_)
        setenv("DISPLAY", previous_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace corvane::test
