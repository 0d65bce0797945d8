// The signalling as the network thread meets it: a sequence of messages from
// the server, each text (JSON signalling) or binary (speech frames), handled
// in order by one client with its voice path on simulated devices. A message
// the client cannot read may end the connection (MensajeIlegible), as the
// client does; anything else escaping, or any memory or undefined-behaviour
// fault, is a finding.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/senalizacion/senalizacion.h"
#include "core/voz/voz.h"
#include "platform/fake/wave_fake.h"

using namespace corvane;

namespace {

struct Mundo {
    std::unique_ptr<BibliotecaCodec> lib = BibliotecaCodec::abrir(std::filesystem::path(CODEC_PRUEBA));
    std::shared_ptr<platform::FakeWave> wave = std::make_shared<platform::FakeWave>();
    TablaAjustes ajustes;
};

Mundo& mundo() {
    static Mundo m;
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
    Mundo& m = mundo();
    Senalizacion s;
    DependenciasVoz d;
    d.wave = [w = m.wave](platform::WaveDirection) -> std::shared_ptr<platform::WaveBackend> { return w; };
    d.tono = [](int, int) {};
    d.codec = [&m]() -> const BibliotecaCodec& { return *m.lib; };
    auto voz =
        std::make_shared<Voz>(s, m.ajustes, std::filesystem::temp_directory_path() / "corvane-fuzz", d);
    s.pon_voz(Voz::sink(voz));
    s._abre_audio();
    s._set_estado(CONNECTED);

    FuzzedDataProvider fdp(datos, n);
    while (fdp.remaining_bytes() > 0) {
        const bool binario = fdp.ConsumeBool();
        const std::string msg = fdp.ConsumeRandomLengthString(4096);
        try {
            if (binario)
                s._audio_rx(msg);
            else
                s._control(msg);
        } catch (const MensajeIlegible&) {
            break;  // the connection ends
        }
    }
    s._limpia_audio();
    voz->apaga();
    return 0;
}
