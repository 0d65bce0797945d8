// A pedal read directly: the real input-device backend reading input_event
// records from a pipe, as it reads them from a device node (this machine has
// no virtual input devices to make real ones).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ptt/hotkey.h"
#include "esperar.h"
#include "estado_teclado.h"
#include "platform/linux/entradas_linux.h"
#include "platform/linux/teclados_linux.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using platform::EstadoTeclado;
using platform::Motor;
using platform::TECLA_ENTRADA;

// Drives the Linux input-event backend of PttHook through a named pipe. Each test makes a FIFO
// where the backend expects a device node, starts the hook, and writes raw input_event records
// through Pedal. It then waits for the hook's push-to-talk reports, which are collected in _ptt
// under m and signalled on cv. The backend's status is read with hook->teclado() and polled until
// the wanted Motor appears. Two standalone tests check the parser of the kernel's device list and
// the choice of backend from the session and options.
constexpr auto LIMITE = 10s;
// Key codes of this backend are the kernel code offset by TECLA_ENTRADA, so the pedal here is the
// device's KEY_B; KEY_A on the same device must not count.
constexpr int PEDAL = TECLA_ENTRADA + KEY_B;

// Builds a bare EV_KEY record with a zero timestamp: valor 1 is a press, 0 a release and 2 an
// autorepeat, as the kernel sends them.
input_event tecla(int codigo, int valor) {
    input_event e{};
    e.type = EV_KEY;
    e.code = static_cast<uint16_t>(codigo);
    e.value = valor;
    return e;
}
// The record that closes one report in the kernel's input protocol.
input_event sincronia() {
    input_event e{};
    e.type = EV_SYN;
    e.code = SYN_REPORT;
    return e;
}

// The writing end of the device's pipe; opening it waits for the backend
// to open the reading end.
class Pedal {
public:
    // On failure fd_ stays negative and abierto() says so; an open that returns also means the
    // backend already has the device open.
    explicit Pedal(const std::filesystem::path& ruta) : fd_(open(ruta.c_str(), O_WRONLY | O_CLOEXEC)) {}
    ~Pedal() { desconecta(); }
    bool abierto() const { return fd_ >= 0; }
    // Each key record gets its own SYN_REPORT after it, and the whole batch goes out in one write,
    // so the backend may get several reports in a single read.
    void envia(const std::vector<input_event>& eventos) {
        std::vector<input_event> con_sincronia;
        for (const auto& e : eventos) {
            con_sincronia.push_back(e);
            con_sincronia.push_back(sincronia());
        }
        envia_bytes(reinterpret_cast<const char*>(con_sincronia.data()),
                    con_sincronia.size() * sizeof(input_event));
    }
    // Writes the bytes as given, with no SYN records added, so tests can cut records at any byte;
    // a short write fails the test.
    void envia_bytes(const char* p, size_t n) { ASSERT_EQ(write(fd_, p, n), static_cast<ssize_t>(n)); }
    // Closing the only write end makes the backend's read see end of file, which the tests treat
    // as the device going away; a second call does nothing since fd_ is then -1.
    void desconecta() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Fixture with a fresh FIFO at dir/pedal for each test. The PttHook's report callback appends to
// _ptt under m and wakes cv, and its factory builds the backend from opciones.
class EntradaTest : public ::testing::Test {
protected:
    // Mode 0600 lets the test's own user read and write; the permission test later drops it to 0.
    void SetUp() override { ASSERT_EQ(mkfifo(ruta.c_str(), 0600), 0); }
    // The hook, whose thread calls back into m, cv and _ptt, is destroyed here, before the
    // fixture's other members go.
    void TearDown() override { hook.reset(); }

    // vk must be set before start; 0 starts with no key assigned, as the learn test does.
    void arranca(int vk = PEDAL) {
        hook->vk = vk;
        hook->start();
    }
    std::vector<bool> ptt() {
        std::lock_guard g(m);
        return _ptt;
    }
    // Waits up to LIMITE until at least as many reports as expected have arrived, then compares
    // the whole list, so a timeout, a wrong value or an extra report all give false. For example,
    // expecting {true, false} while only {true} came times out.
    bool espera_ptt(const std::vector<bool>& esperado) {
        std::unique_lock l(m);
        return cv.wait_for(l, LIMITE, [&] { return _ptt.size() >= esperado.size(); }) && _ptt == esperado;
    }
    // Returns the state even after a timeout, so the caller's check shows what the backend
    // reported instead.
    EstadoTeclado espera_estado(Motor motor) {
        test::esperar([&] { return hook->teclado().motor == motor; }, LIMITE);
        return hook->teclado();
    }

    test::TempDir dir;
    std::filesystem::path ruta = dir / "pedal";
    // The device path is the FIFO's; teclado_entrada gets these options every time the hook's
    // factory runs.
    platform::OpcionesTeclado opciones{ruta.string(), false};
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> _ptt;
    std::vector<int> _aprendidas;
    std::unique_ptr<PttHook> hook = std::make_unique<PttHook>(
        [this](bool p) {
            std::lock_guard g(m);
            _ptt.push_back(p);
            cv.notify_all();
        },
        [this] { return platform::teclados::teclado_entrada(opciones); });
};

TEST_F(EntradaTest, PressRepeatsAndReleaseGiveOnePttEach) {
    arranca();
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    // Once the pipe is open the backend reports itself active, with "pedal", the name its messages
    // use for the device, as the only other field set.
    EXPECT_EQ(espera_estado(Motor::entrada), (EstadoTeclado{Motor::entrada, {}, {}, "pedal"}));
    // Other keys of the device are not the pedal's.
    pedal.envia({tecla(KEY_A, 1), tecla(KEY_A, 0)});
    // Autorepeat records (value 2) add no report: this whole batch yields a single true.
    pedal.envia({tecla(KEY_B, 1), tecla(KEY_B, 2), tecla(KEY_B, 2), tecla(KEY_B, 2)});
    ASSERT_TRUE(espera_ptt({true}));
    pedal.envia({tecla(KEY_B, 0)});
    ASSERT_TRUE(espera_ptt({true, false}));
    // A press and release in one write give the next pair, making four reports in all.
    pedal.envia({tecla(KEY_B, 1), tecla(KEY_B, 0)});
    EXPECT_TRUE(espera_ptt({true, false, true, false}));
}

TEST_F(EntradaTest, RecordsSplitAcrossWritesAreReadWhole) {
    arranca();
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    const input_event e[2] = {tecla(KEY_B, 1), tecla(KEY_B, 0)};
    const char* p = reinterpret_cast<const char*>(e);
    // The bytes go in three writes that cut both records: first 5 bytes; then sizeof+3 more,
    // reaching sizeof+8, which is the whole press and 8 bytes of the release; then the release's
    // last sizeof-8 bytes. With 24-byte records, as on x86-64 Linux, that is 5, 27 and 16 bytes.
    pedal.envia_bytes(p, 5);
    // The pauses make each write arrive as a separate read instead of joined in the pipe.
    std::this_thread::sleep_for(50ms);
    pedal.envia_bytes(p + 5, sizeof(input_event) + 3);
    // The press is reported as soon as its record is whole, although no SYN_REPORT follows it.
    ASSERT_TRUE(espera_ptt({true}));
    std::this_thread::sleep_for(50ms);
    pedal.envia_bytes(p + 8 + sizeof(input_event), sizeof(input_event) - 8);
    EXPECT_TRUE(espera_ptt({true, false}));
}

TEST_F(EntradaTest, DeviceGoneMidPressReleasesAndIsReadAgainWhenBack) {
    arranca();
    {
        // The block's end closes the write end, which the backend sees as the device vanishing
        // while the key is held.
        Pedal pedal(ruta);
        ASSERT_TRUE(pedal.abierto());
        pedal.envia({tecla(KEY_B, 1)});
        ASSERT_TRUE(espera_ptt({true}));
    }
    // The device went away with the pedal down: the press ends.
    ASSERT_TRUE(espera_ptt({true, false}));
    EXPECT_EQ(espera_estado(Motor::ninguno).motivo, "\u00abpedal\u00bb se desconect\u00f3");
    // Plugged in again, it serves as before.
    Pedal otra_vez(ruta);
    ASSERT_TRUE(otra_vez.abierto());
    // Reopening the same path is enough: the backend waits for it without the hook being
    // restarted.
    EXPECT_EQ(espera_estado(Motor::entrada).motor, Motor::entrada);
    otra_vez.envia({tecla(KEY_B, 1), tecla(KEY_B, 0)});
    EXPECT_TRUE(espera_ptt({true, false, true, false}));
}

TEST_F(EntradaTest, MissingDeviceIsSaidAndTakenWhenItAppears) {
    // Removing the FIFO made by SetUp leaves no node at the path when the hook starts.
    std::filesystem::remove(ruta);
    arranca();
    EXPECT_EQ(espera_estado(Motor::ninguno).motivo, "\u00abpedal\u00bb no est\u00e1 conectado");
    // Created only after the backend has reported the device missing, so the backend must keep
    // looking for the path.
    ASSERT_EQ(mkfifo(ruta.c_str(), 0600), 0);
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    EXPECT_EQ(espera_estado(Motor::entrada).motor, Motor::entrada);
    pedal.envia({tecla(KEY_B, 1), tecla(KEY_B, 0)});
    EXPECT_TRUE(espera_ptt({true, false}));
}

TEST_F(EntradaTest, StoppingWhileHeldReleases) {
    arranca();
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    pedal.envia({tecla(KEY_B, 1)});
    ASSERT_TRUE(espera_ptt({true}));
    // stop() itself sends the release of a held pedal; no record from the device is needed.
    hook->stop();
    EXPECT_TRUE(espera_ptt({true, false}));
}

// The pedal is not a typing key: typing in one of the console's fields does
// not stop it.
TEST_F(EntradaTest, LearnsTheDevicesKeyAndWorksWhileTypingInAField) {
    arranca(0);
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    std::optional<int> aprendida;
    std::mutex ma;
    // The learn callback runs on the hook's thread, hence ma around aprendida.
    hook->aprender([&](int vk) {
        std::lock_guard g(ma);
        aprendida = vk;
    });
    // BTN_0 is a button code, not a key; the learned value is offset by TECLA_ENTRADA just as
    // KEY_B is.
    pedal.envia({tecla(BTN_0, 1), tecla(BTN_0, 0)});
    ASSERT_TRUE(test::esperar(
        [&] {
            std::lock_guard g(ma);
            return aprendida.has_value();
        },
        LIMITE));
    EXPECT_EQ(*aprendida, TECLA_ENTRADA + BTN_0);
    EXPECT_EQ(nombre_tecla(*aprendida), "Pedal (bot\u00f3n 0)");
    hook->vk = *aprendida;
    // With permitido cleared this backend still reports both records, unlike the Windows hook,
    // which then lets the key pass unreported.
    hook->permitido = false;
    pedal.envia({tecla(BTN_0, 1), tecla(BTN_0, 0)});
    EXPECT_TRUE(espera_ptt({true, false}));
}

// Without permission to read the device the backend says so, and takes the
// device once permission comes (a group or a udev rule applied meanwhile).
// Root reads everything: as root the test runs itself as nobody.
TEST_F(EntradaTest, WithoutPermissionItSaysSoAndTakesTheDeviceOnceAllowed) {
    // The child re-runs only this test with its supplementary groups cleared. Its exit status and
    // gtest summary decide the result, and the root run checks nothing more.
    if (geteuid() == 0) {
        char exe[4096] = {};
        // One byte is kept free so the zeroed buffer stays terminated, since readlink adds no
        // terminator.
        ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
        const auto r = test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe,
                                  "--gtest_filter=EntradaTest.WithoutPermission*"},
                                 60s);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    // Mode 0 on the FIFO makes the backend's open fail for lack of permission; the message also
    // names the full path.
    ASSERT_EQ(chmod(ruta.c_str(), 0), 0);
    arranca();
    EXPECT_EQ(espera_estado(Motor::ninguno).motivo,
              "sin permiso para leer \u00abpedal\u00bb (" + ruta.string() + ")");
    // Only the permission changes: the backend must retry on its own, and Pedal's blocking open
    // proves it did.
    ASSERT_EQ(chmod(ruta.c_str(), 0600), 0);
    Pedal pedal(ruta);
    ASSERT_TRUE(pedal.abierto());
    EXPECT_EQ(espera_estado(Motor::entrada).motor, Motor::entrada);
    pedal.envia({tecla(KEY_B, 1), tecla(KEY_B, 0)});
    EXPECT_TRUE(espera_ptt({true, false}));
}

TEST(ListaDeEntradas, KernelListRead) {
    const char* lista =
        "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\n"
        "N: Name=\"Power Button\"\n"
        "P: Phys=LNXPWRBN/button/input0\n"
        "H: Handlers=kbd event0 \n"
        "B: PROP=0\n"
        "B: EV=3\n"
        "B: KEY=10000000000000 0\n"
        "\n"
        "I: Bus=0003 Vendor=0c45 Product=7403 Version=0110\n"
        "N: Name=\"RDing FootSwitch1F1. \"\"x\"\n"
        "H: Handlers=sysrq kbd leds event12 \n"
        "B: EV=120013\n"
        "\n"
        "I: Bus=0003 Vendor=046d Product=c52b Version=0111\n"
        "N: Name=\"Lights only\"\n"
        "H: Handlers=event3\n"
        "B: EV=20001\n"
        "\n"
        "N: Name=\"No event node\"\n"
        "H: Handlers=js0\n"
        "B: EV=1b\n"
        "\n"
        "I: Bus=0003 Vendor=zz Product=1\n"
        "N: Name=\"Broken ids, no blank line at the end\"\n"
        "H: Handlers=event7x event8\n"
        "B: EV=nothex";
    // Of the five blocks, four are kept; the block with no I: line and no eventN handler is
    // dropped.
    const auto b = platform::entradas::parsea(lista);
    ASSERT_EQ(b.size(), 4u);
    struct Esperado {
        const char *nombre, *evento, *vendedor, *producto, *bus;
        bool teclas;
    };
    // The trailing space after event0 is ignored, and the second name keeps its inner quote marks,
    // losing only the outer pair. In the last block the bad Vendor and Product come out empty
    // while Bus stays 0003, event7x is skipped for event8, and the block ends at the end of text
    // with no blank line. teclas is true for the first two only.
    const Esperado esperados[] = {
        {"Power Button", "event0", "0000", "0001", "0019", true},
        {"RDing FootSwitch1F1. \"\"x", "event12", "0c45", "7403", "0003", true},
        {"Lights only", "event3", "046d", "c52b", "0003", false},
        {"Broken ids, no blank line at the end", "event8", "", "", "0003", false},
    };
    for (size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].nombre, esperados[i].nombre);
        EXPECT_EQ(b[i].evento, esperados[i].evento);
        EXPECT_EQ(b[i].vendedor, esperados[i].vendedor);
        EXPECT_EQ(b[i].producto, esperados[i].producto);
        EXPECT_EQ(b[i].bus, esperados[i].bus);
        EXPECT_EQ(b[i].teclas, esperados[i].teclas);
    }
    // Empty text and a block of empty or malformed lines give no entries.
    EXPECT_TRUE(platform::entradas::parsea("").empty());
    EXPECT_TRUE(platform::entradas::parsea("\n\n\nN:\nH\nB: EV=\n").empty());
}

TEST(EleccionDelTeclado, FromTheSessionAndTheOptions) {
    using platform::teclados::elegir;
    using platform::teclados::Sesion;
    struct Caso {
        const char* nombre;
        Sesion sesion;
        std::string dispositivo;
        Motor motor;
    };
    // A device path in the options picks entrada on Wayland and on the console alike. An x11
    // session type picks x11 even with a Wayland display, and a wayland or empty type with a
    // Wayland display picks portal. A tty with an X display picks x11, and with neither display
    // the result is ninguno.
    const Caso casos[] = {
        {"X11 session", {"x11", ":0", "", ""}, "", Motor::x11},
        {"Wayland session with XWayland", {"wayland", ":0", "wayland-0", ""}, "", Motor::portal},
        {"Wayland without the session type", {"", ":1", "wayland-0", ""}, "", Motor::portal},
        {"X started from a text console", {"tty", ":0", "", ""}, "", Motor::x11},
        {"nested Wayland under X11", {"x11", ":0", "wayland-1", ""}, "", Motor::x11},
        {"text console", {"tty", "", "", ""}, "", Motor::ninguno},
        {"nothing known", {"", "", "", ""}, "", Motor::ninguno},
        {"a pedal on Wayland", {"wayland", "", "wayland-0", ""}, "/dev/input/event3", Motor::entrada},
        {"a pedal on the console", {"tty", "", "", ""}, "/dev/input/event3", Motor::entrada},
    };
    for (const Caso& c : casos) {
        const auto e = elegir(c.sesion, {c.dispositivo, false});
        EXPECT_EQ(e.motor, c.motor) << c.nombre;
        // The reason is filled exactly when no backend is picked.
        EXPECT_EQ(e.motivo.empty(), c.motor != Motor::ninguno) << c.nombre;
    }
    // Default options hold no device path, so a console session gets the no-graphical-session
    // reason.
    EXPECT_EQ(elegir({"tty", "", "", ""}, {}).motivo, "no hay sesi\u00f3n gr\u00e1fica (ni X11 ni Wayland)");
}

}  // namespace
}  // namespace corvane
