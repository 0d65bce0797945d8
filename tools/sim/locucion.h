#pragma once

// Speech of the simulated units: a WAV file (or a generated tone) coded with
// the codec library the console would load (the same search), and the sending
// of the coded frames at the pace of speech. Both live on the simulator's
// event-loop thread.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/sonido/codec.h"

namespace corvane::sim {

class Codificador {
public:
    // The file mixed down to mono, converted to 8 kHz and coded in 30 ms
    // frames (the last one padded with silence). Returns an error text
    // (Spanish), empty on success. Files over ten minutes are refused.
    std::string codifica_wav(const std::filesystem::path& wav, std::vector<QByteArray>& tramas);
    // 8 kHz samples, coded the same way.
    std::string codifica(const std::vector<int16_t>& pcm, std::vector<QByteArray>& tramas);

private:
    std::string carga();

    std::unique_ptr<BibliotecaCodec> codec_;
};

// Three short beeps at 8 kHz: what a unit says when its speech file is missing.
std::vector<int16_t> tono_sustituto();

// Sends coded frames one every 30 ms, or two in one 36-byte message every
// 60 ms (`pares`), each aimed at its own mark from the start so the pace does
// not drift. `fin` runs after the last message; it may destroy the sender
// with deleteLater (never with delete: it runs inside the sender's timer).
class Locucion : public QObject {
public:
    using Envio = std::function<void(const QByteArray&)>;

    Locucion(std::vector<QByteArray> tramas, bool pares, Envio envia, std::function<void()> fin,
             QObject* parent = nullptr);

    void empieza();
    // Stops sending; `fin` is not called.
    void para();
    size_t enviadas() const { return enviadas_; }
    size_t total() const { return tramas_.size(); }

private:
    void sigue();

    std::vector<QByteArray> tramas_;
    bool pares_;
    Envio envia_;
    std::function<void()> fin_;
    size_t enviadas_ = 0;
    bool activa_ = false;
    QElapsedTimer reloj_;
    QTimer timer_;
};

}  // namespace corvane::sim
