#pragma once

// RIFF WAVE files of linear PCM: a writer for the receive recordings and a
// reader for sound files played into the transmit path.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Where a recording's bytes go. WavWriter writes a real file; a test puts a
// slow or failing layer in its place.
class SalidaWav {
public:
    virtual ~SalidaWav() = default;
    // Creates (or replaces) the file; closes the one open before, if any.
    virtual bool open(const std::filesystem::path& ruta, int canales, int bits, int rate) noexcept = 0;
    // Appends little-endian sample bytes.
    virtual bool write(std::span<const uint8_t> bytes) noexcept = 0;
    // Completes the header and closes; true when none was open.
    virtual bool close() noexcept = 0;
};

// Writes one PCM file. The header goes out at open with the sizes of an empty
// file; while writing, the data reach the disk and the header's sizes are
// brought up to date at least once a second (of sound or of time), so that a
// file left by a crash or a power cut loses at most about its last second;
// the close completes them. After a failed write (a full disk) the header
// counts only what really reached the file. Nothing here throws; failures
// come back as false.
class WavWriter : public SalidaWav {
public:
    // Largest data chunk whose RIFF size still fits in 32 bits (even, so that
    // no pad byte can push it over).
    static constexpr uint64_t MAX_DATOS = 0xFFFFFFFFull - 36 - 1;

    // `max_datos` lowers the limit (tests).
    explicit WavWriter(uint64_t max_datos = MAX_DATOS) : max_datos_(max_datos) {}
    ~WavWriter() override { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file; closes the file open before, if any.
    bool open(const std::filesystem::path& ruta, int canales, int bits, int rate) noexcept override;
    // Appends little-endian sample bytes. Refused whole, and false, when no
    // file is open, an earlier write failed, or the data would outgrow what
    // a WAV header can describe.
    bool write(std::span<const uint8_t> bytes) noexcept override;
    bool write(std::span<const int16_t> muestras) noexcept;
    // Completes the header and closes. True when the file ended complete, or
    // when none was open. May be called any number of times.
    bool close() noexcept override;

    bool is_open() const { return abierto_; }
    uint64_t data_bytes() const { return datos_; }

private:
    // Flushes and rewrites the sizes for what has been written so far.
    void actualiza() noexcept;
    // After the file is closed: the sizes for what the file really holds.
    bool completa() noexcept;

    uint64_t max_datos_;
    std::ofstream f_;
    std::filesystem::path ruta_;
    bool abierto_ = false;
    bool fallo_ = false;
    uint64_t datos_ = 0;
    uint32_t alineacion_ = 1;
    uint64_t por_segundo_ = 1;
    uint64_t en_cabecera_ = 0;  // data bytes the header on disk counts
    std::chrono::steady_clock::time_point ultima_{};
};

// Reads a whole PCM file of 16-bit samples: any channel count, any rate.
// Unknown chunks (LIST, fact, cue …) are skipped. On failure `error` holds a
// Spanish text and the fields are cleared.
class WavReader {
public:
    // Files or data chunks beyond this are refused as absurd.
    static constexpr uint64_t MAX_BYTES = 1ull << 30;

    bool read(const std::filesystem::path& ruta);
    bool parse(std::string_view bytes);

    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;  // interleaved, whole frames only
    std::string error;

    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }

private:
    bool falla(std::string texto);
};

}  // namespace corvane
