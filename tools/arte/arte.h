#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace corvane::arte {

// Finish declared on the SVG's root element, in the namespace urn:corvane:arte:
// arte:grano is the standard deviation of the moulding grain added to every
// pixel (one value for the three channels), arte:liso lists the ids of the
// elements that stay smooth (glass).
struct Acabado {
    double grano = 0.0;
    QStringList liso;
};

inline constexpr const char* kEspacioArte = "urn:corvane:arte";

bool lee_acabado(const QString& ruta_svg, Acabado& acabado, QString& error);

// Renders the SVG at its own size into an opaque RGB image. With con_grano the
// finish of the root element is applied. A null image means failure (error says why).
QImage renderiza(const QString& ruta_svg, bool con_grano, QString& error);

// Normal deviates that come out identical on every platform: the standard
// library may compute its normal distribution differently on each. Not the
// console's RuidoGauss: the committed radio_frontal.png carries this grain.
class Ruido {
public:
    explicit Ruido(std::uint64_t semilla) : estado_(semilla) {}
    double siguiente();

private:
    std::uint64_t estado_;
    double guardado_ = 0.0;
    bool hay_guardado_ = false;
};

}  // namespace corvane::arte
