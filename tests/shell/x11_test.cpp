// The real program on a private X server without window manager or
// compositor: its window must be the radio's shape (X SHAPE), in the right
// place and size, and its close button must end it cleanly.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "subprocess.h"
#include "temp_dir.h"
#include "xvfb.h"

// Xlib's macros (Status, None, Bool…) clash with Qt and GoogleTest: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::test::Process;
using corvane::test::TempDir;

namespace {

std::string nombre_ventana(Display* dpy, Window w) {
    char* n = nullptr;
    std::string r;
    if (XFetchName(dpy, w, &n) && n) r = n;
    if (n) XFree(n);
    return r;
}

// The viewable top-level window called "Corvane", or 0.
Window busca_ventana(Display* dpy) {
    Window raiz, padre, *hijos = nullptr;
    unsigned n = 0;
    Window encontrada = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &raiz, &padre, &hijos, &n)) {
        for (unsigned i = 0; i < n && !encontrada; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, hijos[i], &a) && a.map_state == IsViewable &&
                nombre_ventana(dpy, hijos[i]) == "Corvane")
                encontrada = hijos[i];
        }
    }
    if (hijos) XFree(hijos);
    return encontrada;
}

std::vector<XRectangle> forma(Display* dpy, Window w) {
    int n = 0, orden = 0;
    XRectangle* r = XShapeGetRectangles(dpy, w, ShapeBounding, &n, &orden);
    std::vector<XRectangle> v(r, r + n);
    if (r) XFree(r);
    return v;
}

bool dentro(const std::vector<XRectangle>& rs, int x, int y) {
    for (const auto& r : rs)
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
}

std::string lee(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(X11, VentanaConFormaDeRadioYCierreLimpio) {
    TempDir d;
    // A copy of the program with its own radio front beside it: the first
    // place the program looks for its artwork.
    fs::create_directories(d / "bin");
    fs::copy_file(CORVANE_BIN, d / "bin" / "corvane");
    corvane::test::foto_prueba(d / "bin" / "assets");

    // Notice accepted and a profile that reaches nothing: no dialog stands
    // between the test and the window.
    fs::create_directories(d / "datos" / "Corvane");
    std::ofstream(d / "datos" / "Corvane" / "config.json")
        << R"({"perfiles": [{"nombre": "Prueba", "servidor": "127.0.0.1", "puerto": 9, "tls": false,)"
           R"( "usuario": "214001", "password": "x", "gssis": "101"}], "seleccion": "Prueba",)"
           R"( "audio": {"legal_ok": true}})";

    corvane::test::XvfbServer x("1920x1080x24");
    Process::Options o;
    o.env["APPDATA"] = (d / "datos").string();
    o.env["QT_QPA_PLATFORM"] = "xcb";
    o.env["LSAN_OPTIONS"] = "suppressions=" CORVANE_LSAN_SUPP;
    o.pipe_stdin = false;
    Process programa({(d / "bin" / "corvane").string()}, o);

    Display* dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    int ev = 0, er = 0;
    ASSERT_TRUE(XShapeQueryExtension(dpy, &ev, &er));

    Window w = 0;
    std::vector<XRectangle> rects;
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < limite) {
        w = busca_ventana(dpy);
        if (w) rects = forma(dpy, w);
        if (rects.size() > 1) break;
        ASSERT_TRUE(programa.running()) << programa.drain_stderr();
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(w, 0u) << programa.drain_stderr();
    ASSERT_GT(rects.size(), 1u) << "the window has no shape";
    std::this_thread::sleep_for(300ms);  // let it paint

    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(dpy, w, &a));
    EXPECT_EQ(a.width, 1000);
    EXPECT_EQ(a.height, 560);
    EXPECT_EQ(a.x, (1920 - 1000) / 2);
    EXPECT_EQ(a.y, (1080 - 560) / 3);

    const double sc = 1000 / 1159.0;
    EXPECT_FALSE(dentro(rects, 1, 1));
    EXPECT_FALSE(dentro(rects, 998, 558));
    EXPECT_FALSE(dentro(rects, 5, 280));
    EXPECT_TRUE(dentro(rects, 20, 280));
    EXPECT_TRUE(dentro(rects, 500, 280));
    const int bx = int(1000 - 46 * sc + 13 * sc), by = int(16 * sc + 13 * sc);
    EXPECT_TRUE(dentro(rects, bx, by));  // the close button shows whole

    // On screen: the root window's own pattern shows at the cut corners,
    // the radio front in the middle, and the key colour nowhere.
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, 1000, 560, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    auto rgb = [&](int px, int py) { return XGetPixel(img, px, py) & 0xffffff; };
    for (auto [px, py] : {std::pair{1, 1}, {2, 2}, {997, 2}, {2, 557}, {997, 557}})
        EXPECT_TRUE(rgb(px, py) == 0 || rgb(px, py) == 0xffffff) << std::hex << rgb(px, py);
    const unsigned long cuerpo = rgb(300, 520);
    EXPECT_NEAR(double(cuerpo & 0xff), 70.0, 2.0) << std::hex << cuerpo;  // blue of the test picture there
    EXPECT_EQ(rgb(380, 140), 0xffffffu) << std::hex << rgb(380, 140);       // the screen's upper panel
    int clave = 0;
    for (int py = 0; py < 560; py += 4)
        for (int px = 0; px < 1000; px += 4)
            if (rgb(px, py) == 0xfe00fe && clave++ < 10) ADD_FAILURE() << "key colour at " << px << "," << py;
    EXPECT_EQ(clave, 0);
    XDestroyImage(img);
    XCloseDisplay(dpy);

    // Close from the radio's own button: the program saves and ends with 0.
    const auto clic = corvane::test::run(
        {"xdotool", "mousemove", std::to_string(a.x + bx), std::to_string(a.y + by), "click", "1"});
    EXPECT_EQ(clic.status, 0) << clic.out;
    const auto rc = programa.wait(20s);
    ASSERT_TRUE(rc.has_value()) << "still running after the close button";
    EXPECT_EQ(*rc, 0) << programa.drain_stderr();
    const std::string cfg = lee(d / "datos" / "Corvane" / "config.json");
    EXPECT_NE(cfg.find("\"ventana\": {\n    \"ancho\": 1000,\n    \"x\": 460,\n    \"y\": 173\n  }"),
              std::string::npos)
        << cfg;
}
