// The logo view, and the reading of the logo on a worker.

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>
#include <system_error>

#include "ui_main/dispatcher.h"
#include "ui_main/vista_logo.h"
#include "ui_main/pintura.h"
#include "ui_shell/artwork.h"
#include "ui_shell/filtros.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

using namespace pintura;

namespace {

struct LogoLeido {
    QImage cuadrado;
    QString motivo;
};

// The squared logo at `lado` pixels (at least 32), with the filter that
// keeps it sharp; slow for a large picture, so never on the window's thread.
QImage escalado(const QImage& cuadrado, int lado) {
    lado = std::max(lado, 32);
    return lanczos_resize(cuadrado, lado, lado);
}

// The operator's own logo in the data folder, else the one beside the
// program; read with its transparency and centred on a transparent square.
LogoLeido lee_logo(const std::filesystem::path& datos, const std::filesystem::path& assets) {
    std::filesystem::path archivo;
    std::error_code ec;
    for (const char* n : {"logo.png", "logo.jpg", "logo.jpeg"})
        if (std::filesystem::is_regular_file(datos / n, ec)) {
            archivo = datos / n;
            break;
        }
    if (archivo.empty()) archivo = assets / "logo_indicativo.png";
    if (!std::filesystem::is_regular_file(archivo, ec))
        return {{}, QStringLiteral("No se encuentra %1").arg(texto_ruta(archivo.filename()))};
    QImageReader lector(texto_ruta(archivo));
    // A logo is a picture, not a poster: refuse what would take a lot of memory.
    lector.setAllocationLimit(64);
    QImage img = lector.read();
    if (img.isNull()) return {{}, QStringLiteral("No se puede leer %1").arg(texto_ruta(archivo.filename()))};
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int lado = std::max(img.width(), img.height());
    QImage cuadrado(lado, lado, QImage::Format_ARGB32_Premultiplied);
    cuadrado.fill(Qt::transparent);
    QPainter p(&cuadrado);
    p.drawImage((lado - img.width()) / 2, (lado - img.height()) / 2, img);
    p.end();
    return {cuadrado, {}};
}

}  // namespace

// ---------------------------------------------------------------- logo view

void Dispatcher::carga_logo(int lado) {
    logo_en_curso_ = std::max(lado, 32);
    struct Leido {
        std::shared_ptr<const QImage> cuadrado;
        QImage img;
        QString motivo;
    };
    const bool lanzada = en_segundo_plano(
        this, "logo",
        [datos = cfg.carpeta(), assets = assets_dir(), lado = logo_en_curso_] {
            LogoLeido l = lee_logo(datos, assets);
            auto cuadrado = std::make_shared<const QImage>(std::move(l.cuadrado));
            QImage img = cuadrado->isNull() ? QImage() : escalado(*cuadrado, lado);
            return Leido{std::move(cuadrado), std::move(img), std::move(l.motivo)};
        },
        [this, lado = logo_en_curso_](Leido l) {
            logo_cuadrado_ = l.cuadrado->isNull() ? nullptr : l.cuadrado;
            logo_escalado_ = QPixmap();
            logo_motivo_ = std::move(l.motivo);
            pon_logo(lado, l.img);
        });
    if (!lanzada) logo_en_curso_ = 0;
}

void Dispatcher::escala_logo(int lado) {
    if (!logo_cuadrado_ || logo_en_curso_ == lado) return;
    logo_en_curso_ = lado;
    const bool lanzada = en_segundo_plano(
        this, "logo", [cuadrado = logo_cuadrado_, lado] { return escalado(*cuadrado, lado); },
        [this, lado](const QImage& img) { pon_logo(lado, img); });
    if (!lanzada) logo_en_curso_ = 0;
}

void Dispatcher::pon_logo(int lado, const QImage& img) {
    if (logo_en_curso_ == lado) logo_en_curso_ = 0;
    if (!img.isNull()) logo_escalado_ = QPixmap::fromImage(img);
    // Only a picture of the size the view draws now calls for a redraw.
    if (ctl.vista == Vista::logo && (img.isNull() || lado == std::max(static_cast<int>(Z(236)), 32)))
        render();
}

QPixmap Dispatcher::pixmap_logo(int lado, QString* motivo) {
    lado = std::max(lado, 32);
    if (logo_escalado_.width() == lado && logo_escalado_.height() == lado) return logo_escalado_;
    if (!logo_cuadrado_) {
        if (motivo) *motivo = logo_motivo_;
        return {};
    }
    escala_logo(lado);
    if (logo_escalado_.isNull()) return {};
    return logo_escalado_.scaled(lado, lado, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage Dispatcher::_img_logo(int lado, QString* motivo) {
    return pixmap_logo(lado, motivo).toImage();
}

void Dispatcher::pide_logo(int lado) {
    // Each showing of the view reads the file again, so a new logo dropped
    // into the data folder appears without a restart.
    if (logo_pedido_) return;
    logo_pedido_ = true;
    logo_motivo_.clear();
    logo_cuadrado_.reset();
    logo_escalado_ = QPixmap();
    carga_logo(lado);
}

void VistaLogo::construye() {
    const int lado = static_cast<int>(Z(236));
    d.pide_logo(lado);
    auto salir = [this] { ctl._toggle_logo(); };
    // The whole screen is one button back to the radio view, texts included.
    auto pantalla = [this, salir](QGraphicsItem* i) {
        poner_tags(i, {TAG_UI});
        click(i, salir);
    };
    pantalla(rr(X(G1.x0), Y(G1.y0), X(LOG.x1), Y(G2.y1), Z(6), {GALLETA, {}, 1.0, {}}));

    QString motivo;
    const QPixmap img = d.pixmap_logo(lado, &motivo);
    if (!img.isNull()) {
        auto* p = d.lienzo()->addPixmap(img);
        p->setOffset(-img.width() / 2.0, -img.height() / 2.0);
        p->setPos(X(490), Y(358));
        pantalla(p);
        d.guarda_imagen(img);
    } else if (!motivo.isEmpty()) {
        pantalla(texto(X(490), Y(358), QStringLiteral("(sin logotipo)\n") + una_linea(motivo), fuente(10),
                       TXT_GRIS));
    }
    linea(d, 618, 262, 618, 454, LINEA);

    const auto perfil = d.cfg.actual();
    auto o_raya = [](const std::string& s) {
        return s.empty() ? QStringLiteral("—") : QString::fromStdString(s);
    };
    const double x = X(634);
    pantalla(texto(x, Y(268), QStringLiteral("INDICATIVO"), fuente(10), TXT_GRIS, Ancla::w));
    pantalla(texto(x, Y(296),
                   cabe_en(perfil ? o_raya(perfil->callsign).toUpper() : QStringLiteral("—"),
                           fuente(28, Peso::bold), X(LOG.x1 - 8) - x),
                   fuente(28, Peso::bold), AZUL, Ancla::w));
    const std::pair<QString, QString> pares[] = {
        {QStringLiteral("ISSI"), perfil ? o_raya(perfil->usuario) : QStringLiteral("—")},
        {QStringLiteral("SERVIDOR"), perfil ? o_raya(perfil->servidor) : QStringLiteral("—")},
        {QStringLiteral("RED"), QStringLiteral("QUORLIN EA")},
    };
    double y = 332;
    for (const auto& [etiqueta, valor] : pares) {
        pantalla(texto(x, Y(y), etiqueta, fuente(9), TXT_GRIS, Ancla::w));
        pantalla(texto(x, Y(y + 18), cabe_en(valor, fuente(13, Peso::bold), X(LOG.x1 - 8) - x),
                       fuente(13, Peso::bold), TXT, Ancla::w));
        y += 40;
    }
    pantalla(texto(x, Y(450), QStringLiteral("uso exclusivo de radioaficionados con licencia"), fuente(9),
                   TXT_GRIS, Ancla::w));
    pantalla(texto(x, Y(468), QStringLiteral("Pulsa la pantalla o la tapa de red para volver"), fuente(9),
                   QStringLiteral("#9aa3ae"), Ancla::w));
}

}  // namespace corvane
