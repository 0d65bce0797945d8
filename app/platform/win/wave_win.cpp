/*
 * Provides the wave backend on winmm. Winmm lists the input or output devices and opens one, and a
 * WinmmDevice then owns the handle together with nbuf equal blocks, each with its own prepared
 * header. Devices are opened with CALLBACK_NULL, so callers learn a buffer's state by polling
 * WHDR_DONE, which the driver sets on its own thread; every flag access therefore goes through
 * atomic_ref. Capture uses anadir, iniciar, detener and grabados, and playback uses escribir.
 * cerrar unprepares and closes exactly once, after which every call returns MMSYSERR_INVALHANDLE.
 */
#include <windows.h>
// mmsystem.h needs windows.h first; WIN32_LEAN_AND_MEAN leaves it out.
#include <mmsystem.h>

#include <atomic>
#include <cwchar>
#include <vector>

#include "platform/wave.h"
#include "platform/win/utf16.h"

namespace corvane::platform {

namespace {

// Builds interleaved PCM. With 1 channel of 16 bits, nBlockAlign is 2 bytes, so at 8000 Hz
// nAvgBytesPerSec is 16000.
WAVEFORMATEX _fmt(unsigned rate, unsigned canales = 1, unsigned bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(canales);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = static_cast<WORD>(canales * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 0;
    return f;
}

UINT _dev(int idx) {
    // A negative index, such as the -1 entry that listar puts first, opens whatever device Windows
    // picks as the default.
    return idx < 0 ? WAVE_MAPPER : static_cast<UINT>(idx);
}

std::string texto_winmm(MMRESULT r) {
    // Gives only the numeric result code, for example "winmm 2".
    return "winmm " + std::to_string(r);
}

// The driver sets WHDR_DONE from its own thread.
DWORD flags(WAVEHDR& h) {
    return std::atomic_ref<DWORD>(h.dwFlags).load();
}

class WinmmDevice : public WaveDevice {
public:
    // bloques_ is sized here and never resized afterwards, so the lpData pointers taken below stay
    // valid for the device's life.
    WinmmDevice(WaveDirection sentido, HWAVEIN in, HWAVEOUT out, std::size_t nbuf, std::size_t bytes)
        : sentido_(sentido),
          in_(in),
          out_(out),
          bloques_(nbuf, std::vector<std::uint8_t>(bytes)),
          hdrs_(nbuf) {
        for (std::size_t i = 0; i < nbuf; ++i) {
            WAVEHDR& h = hdrs_[i];
            h = WAVEHDR{};
            h.lpData = reinterpret_cast<LPSTR>(bloques_[i].data());
            h.dwBufferLength = static_cast<DWORD>(bytes);
            h.dwFlags = 0;
            // Each header is prepared for the one direction the device was opened in, and is
            // unprepared in cerrar.
            if (captura())
                waveInPrepareHeader(in_, &h, sizeof h);
            else
                waveOutPrepareHeader(out_, &h, sizeof h);
        }
    }

    ~WinmmDevice() override { cerrar(); }

    std::size_t buffers() const override { return hdrs_.size(); }
    std::span<std::uint8_t> datos(std::size_t i) override { return bloques_[i]; }
    // After escribir this is the last length written, not the block's full size.
    std::size_t longitud(std::size_t i) const override { return hdrs_[i].dwBufferLength; }
    std::size_t grabados(std::size_t i) const override {
        // The driver updates the recorded byte count from its own thread, so the read is atomic.
        return std::atomic_ref<DWORD>(const_cast<WAVEHDR&>(hdrs_[i]).dwBytesRecorded).load();
    }

    bool hecho(std::size_t i) override { return flags(hdrs_[i]) & WHDR_DONE; }

    void marcar_hecho(std::size_t i, bool hecho) override {
        // A read-modify-write on the whole word, so that other flag bits the driver may set
        // meanwhile are kept.
        std::atomic_ref<DWORD> f(hdrs_[i].dwFlags);
        if (hecho)
            f.fetch_or(WHDR_DONE);
        else
            f.fetch_and(~static_cast<DWORD>(WHDR_DONE));
    }

    int anadir(std::size_t i) override {
        // Once cerrar has run, the handle is no longer used and the call reports an invalid
        // handle.
        if (!abierto_) return MMSYSERR_INVALHANDLE;
        return waveInAddBuffer(in_, &hdrs_[i], sizeof(WAVEHDR));
    }

    int iniciar() override { return abierto_ ? waveInStart(in_) : MMSYSERR_INVALHANDLE; }
    int detener() override { return abierto_ ? waveInStop(in_) : MMSYSERR_INVALHANDLE; }

    int escribir(std::size_t i, std::size_t longitud) override {
        if (!abierto_) return MMSYSERR_INVALHANDLE;
        // Only the first longitud bytes of block i are played; the value must not exceed the
        // block's size.
        hdrs_[i].dwBufferLength = static_cast<DWORD>(longitud);
        return waveOutWrite(out_, &hdrs_[i], sizeof(WAVEHDR));
    }

    int reiniciar() override {
        if (!abierto_) return MMSYSERR_INVALHANDLE;
        // A reset hands every queued buffer back, with WHDR_DONE set.
        return captura() ? waveInReset(in_) : waveOutReset(out_);
    }

    std::string describe(int codigo) const override { return texto_winmm(static_cast<MMRESULT>(codigo)); }

    void cerrar() override {
        // exchange lets exactly one caller through, so an explicit cerrar followed by the
        // destructor closes only once.
        if (!abierto_.exchange(false)) return;
        for (WAVEHDR& h : hdrs_) {
            if (captura())
                waveInUnprepareHeader(in_, &h, sizeof h);
            else
                waveOutUnprepareHeader(out_, &h, sizeof h);
        }
        if (captura())
            waveInClose(in_);
        else
            waveOutClose(out_);
    }

private:
    bool captura() const { return sentido_ == WaveDirection::captura; }

    WaveDirection sentido_;
    HWAVEIN in_;
    HWAVEOUT out_;
    std::atomic<bool> abierto_{true};
    std::vector<std::vector<std::uint8_t>> bloques_;
    std::vector<WAVEHDR> hdrs_;
};

class Winmm : public WaveBackend {
public:
    std::vector<WaveDeviceEntry> listar(WaveDirection sentido) override {
        // Entry -1 always comes first, even when the system reports no devices.
        std::vector<WaveDeviceEntry> lista{{-1, "Predeterminado de Windows"}};
        bool captura = sentido == WaveDirection::captura;
        UINT n = captura ? waveInGetNumDevs() : waveOutGetNumDevs();
        for (UINT i = 0; i < n; ++i) {
            // A device whose query fails is left out; the others keep their numbers.
            if (captura) {
                WAVEINCAPSW caps{};
                if (waveInGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
                    lista.emplace_back(static_cast<int>(i), nombre(caps.szPname));
            } else {
                WAVEOUTCAPSW caps{};
                if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
                    lista.emplace_back(static_cast<int>(i), nombre(caps.szPname));
            }
        }
        return lista;
    }

    WaveOpen abrir(WaveDirection sentido, const WaveFormat& formato, int indice, std::size_t nbuf,
                   std::size_t bytes) override {
        // An open failure returns a WaveOpen with no device, holding the winmm code and its text.
        WAVEFORMATEX f = _fmt(formato.rate, formato.canales, formato.bits);
        WaveOpen r;
        HWAVEIN in = nullptr;
        HWAVEOUT out = nullptr;
        MMRESULT m = sentido == WaveDirection::captura
                         ? waveInOpen(&in, _dev(indice), &f, 0, 0, CALLBACK_NULL)
                         : waveOutOpen(&out, _dev(indice), &f, 0, 0, CALLBACK_NULL);
        if (m != MMSYSERR_NOERROR) {
            r.error = {static_cast<int>(m), texto_winmm(m)};
            return r;
        }
        // From here the device owns both handles; the handle for the unused direction stays null.
        r.dispositivo = std::make_unique<WinmmDevice>(sentido, in, out, nbuf, bytes);
        return r;
    }

private:
    static std::string nombre(const WCHAR* pname) {
        // Device names are fixed-size arrays; wcsnlen stops at MAXPNAMELEN in case the name fills
        // the array without a terminating zero.
        return utf8(std::wstring_view(pname, wcsnlen(pname, MAXPNAMELEN)));
    }
};

}  // namespace

std::shared_ptr<WaveBackend> wave_backend() {
    // The static shares one backend across every caller for the life of the process.
    static auto sistema = std::make_shared<Winmm>();
    return sistema;
}

}  // namespace corvane::platform
