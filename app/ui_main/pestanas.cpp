// The tab row at the bottom of the radio's screen, and the logo view.

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QPainter>
#include <system_error>

#include "ui_main/dispatcher.h"
#include "ui_main/pintura.h"
#include "ui_shell/artwork.h"
#include "ui_shell/filtros.h"
#include "ui_shell/segundo_plano.h"

namespace corvane {

using namespace pintura;

namespace {

// What a logo read yields: either a square image with an empty reason, or a null image with the
// reason to show in its place.
struct LogoLeido {
    QImage cuadrado;
    QString motivo;
};

// The squared logo at `lado` pixels (at least 32), with the filter that
// keeps it sharp; slow for a large picture, so never on the window's thread.
QImage escalado(const QImage& cuadrado, int lado) {
    // Example: a requested side of 10, or 0, still produces a 32 × 32 image.
    lado = std::max(lado, 32);
    return lanczos_resize(cuadrado, lado, lado);
}

// The operator's own logo in the data folder, else the one beside the
// program; read with its transparency and centred on a transparent square.
LogoLeido lee_logo(const std::filesystem::path& datos, const std::filesystem::path& assets) {
    std::filesystem::path archivo;
    // With an error code, is_regular_file reports false on a filesystem error instead of throwing.
    std::error_code ec;
    // The first name found wins, so logo.png takes precedence over the two JPEG names.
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
    // The longer side sets the square. Example: a 300 × 200 image is drawn at (0, 50) on a 300 ×
    // 300 square, with transparent bands above and below it.
    const int lado = std::max(img.width(), img.height());
    QImage cuadrado(lado, lado, QImage::Format_ARGB32_Premultiplied);
    cuadrado.fill(Qt::transparent);
    QPainter p(&cuadrado);
    p.drawImage((lado - img.width()) / 2, (lado - img.height()) / 2, img);
    // The painter is ended before the image is returned, so drawing has finished when the square
    // is copied out.
    p.end();
    return {cuadrado, {}};
}

}  // namespace

// ---------------------------------------------------------------- tab row

void Dispatcher::_pestanas() {
    rr(X(G3.x0), Y(G3.y0), X(G3.x1), Y(G3.y1), Z(5), {GALLETA, {}, 1.0, {}});
    // borde(i) is the x of the i-th of six edges that split G3 into five equal columns; borde(0)
    // is G3.x0 and borde(5) is G3.x1.
    auto borde = [](int i) { return G3.x0 + (G3.x1 - G3.x0) * i / 5.0; };
    // Separators go only between columns, at edges 1 to 4.
    for (int i = 1; i < 5; ++i) linea(*this, borde(i), 506, borde(i), 563, LINEA);

    struct Columna {
        QString icono, etiqueta;
        // Only columns with a view can be shown as active.
        std::optional<Vista> vista;
        std::function<void()> accion;
    };
    const Columna columnas[5] = {
        {{}, QStringLiteral("Conexión"), std::nullopt, [this] { _menu_conexion(); }},
        {QStringLiteral("✉"), QStringLiteral("SDS"), Vista::sds, [this] { ctl._cambia_vista(Vista::sds); }},
        {QStringLiteral("☎"), QStringLiteral("Privada"), Vista::privada,
         [this] { ctl._cambia_vista(Vista::privada); }},
        {QStringLiteral("🗺"), QStringLiteral("Mapa"), std::nullopt, [this] { _abrir_mapa(); }},
        {QStringLiteral("⚙"), QStringLiteral("Ajustes"), std::nullopt, [this] { _abrir_ajustes(); }},
    };
    for (int i = 0; i < 5; ++i) {
        const Columna& c = columnas[i];
        const double centro = (borde(i) + borde(i + 1)) / 2;
        // Conexión, Mapa and Ajustes have no view, so they never highlight.
        const bool activa = c.vista && *c.vista == ctl.vista;
        // The invisible rectangle spans the whole column, so a click anywhere in it runs the
        // action, not just a click on the icon or the label.
        auto* zona = cv->addRect(QRectF(QPointF(X(borde(i)), Y(G3.y0)), QPointF(X(borde(i + 1)), Y(G3.y1))),
                                 Qt::NoPen, Qt::NoBrush);
        poner_tags(zona, {TAG_UI});
        click(zona, c.accion);
        if (activa)
            click(rr(X(borde(i) + 3), Y(502), X(borde(i + 1) - 3), Y(567), Z(5),
                     {QStringLiteral("#e7f0fb"), {}, 1.0, {TAG_UI}}),
                  c.accion);
        if (i == 0) {
            // The connection column shows a status light instead of an icon; the item is kept in
            // led_item.
            led_item = cv->addPixmap(leds[2]);
            // The offset of minus half the size makes setPos place the pixmap's centre.
            led_item->setOffset(-leds[2].width() / 2.0, -leds[2].height() / 2.0);
            led_item->setPos(X(centro), Y(521));
            led_item->setData(0, 3);
            poner_tags(led_item, {TAG_UI});
            click(led_item, c.accion);
        } else {
            click(texto(X(centro), Y(521), c.icono, fuente(17, activa ? Peso::bold : Peso::normal),
                        activa ? QStringLiteral("#0b4f9e") : QString(AZUL), Ancla::centro, {TAG_UI}),
                  c.accion);
        }
        auto* etiqueta =
            texto(X(centro), Y(553), c.etiqueta, fuente(10, activa ? Peso::bold : Peso::normal),
                  activa ? QStringLiteral("#0b4f9e") : QString(TXT_GRIS), Ancla::centro, {TAG_UI});
        click(etiqueta, c.accion);
        // The connection label and the SDS counter are kept as fields, so they can be changed
        // without rebuilding the row.
        if (i == 0) t_conex = etiqueta;
        if (i == 1) {
            // The counter starts empty, in red, 22 units right of the SDS icon's centre and above
            // it.
            t_sds_cnt = texto(X(centro + 22), Y(512), QString(), fuente(9, Peso::bold), ROJO, Ancla::centro,
                              {TAG_UI});
            click(t_sds_cnt, c.accion);
        }
    }
}

// ---------------------------------------------------------------- logo view

void Dispatcher::carga_logo(int lado) {
    // logo_en_curso_ holds the side being produced. escala_logo skips requests for that same side,
    // and pon_logo clears it when the matching result arrives.
    logo_en_curso_ = std::max(lado, 32);
    struct Leido {
        std::shared_ptr<const QImage> cuadrado;
        QImage img;
        QString motivo;
    };
    // The read and the first scaling run in the first lambda; the second lambda receives its Leido
    // and stores it on the Dispatcher.
    const bool lanzada = en_segundo_plano(
        this, "logo",
        [datos = cfg.carpeta(), assets = assets_dir(), lado = logo_en_curso_] {
            LogoLeido l = lee_logo(datos, assets);
            // The square is held through a shared pointer to a const image, so later scaling jobs
            // can capture it while the Dispatcher replaces its own pointer.
            auto cuadrado = std::make_shared<const QImage>(std::move(l.cuadrado));
            // Nothing is scaled after a failed read; img stays null and motivo carries the reason.
            QImage img = cuadrado->isNull() ? QImage() : escalado(*cuadrado, lado);
            return Leido{std::move(cuadrado), std::move(img), std::move(l.motivo)};
        },
        [this, lado = logo_en_curso_](Leido l) {
            // A failed read stores nullptr, so pixmap_logo reports the reason instead of scaling.
            // The old scaled pixmap is dropped so a previous logo is never reused.
            logo_cuadrado_ = l.cuadrado->isNull() ? nullptr : l.cuadrado;
            logo_escalado_ = QPixmap();
            logo_motivo_ = std::move(l.motivo);
            pon_logo(lado, l.img);
        });
    // If the job did not start, the in-progress mark is cleared so a later request for the same
    // side is not skipped.
    if (!lanzada) logo_en_curso_ = 0;
}

void Dispatcher::escala_logo(int lado) {
    // There is nothing to scale before a successful read. Because pixmap_logo calls this on every
    // draw at a new side, a side already in progress is not requested twice.
    if (!logo_cuadrado_ || logo_en_curso_ == lado) return;
    logo_en_curso_ = lado;
    const bool lanzada = en_segundo_plano(
        this, "logo", [cuadrado = logo_cuadrado_, lado] { return escalado(*cuadrado, lado); },
        [this, lado](const QImage& img) { pon_logo(lado, img); });
    if (!lanzada) logo_en_curso_ = 0;
}

void Dispatcher::pon_logo(int lado, const QImage& img) {
    // The mark is cleared only when the result is for the side awaited; a late result for an older
    // side leaves the newer request marked.
    if (logo_en_curso_ == lado) logo_en_curso_ = 0;
    // A null image keeps whatever pixmap was there before.
    if (!img.isNull()) logo_escalado_ = QPixmap::fromImage(img);
    // Only a picture of the size the view draws now calls for a redraw.
    if (ctl.vista == Vista::logo && (img.isNull() || lado == std::max(static_cast<int>(Z(236)), 32)))
        render();
}

QPixmap Dispatcher::pixmap_logo(int lado, QString* motivo) {
    lado = std::max(lado, 32);
    // This is the only path that returns the cached pixmap as it is: its size must match exactly.
    if (logo_escalado_.width() == lado && logo_escalado_.height() == lado) return logo_escalado_;
    if (!logo_cuadrado_) {
        // The reason is handed over only when nothing has been read, and it is empty while the
        // first read is still running.
        if (motivo) *motivo = logo_motivo_;
        return {};
    }
    // The exact side is requested in the background. Meanwhile the stale pixmap is stretched
    // smoothly to `lado`, and pon_logo's redraw replaces it once the exact one arrives.
    escala_logo(lado);
    if (logo_escalado_.isNull()) return {};
    return logo_escalado_.scaled(lado, lado, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage Dispatcher::_img_logo(int lado, QString* motivo) {
    return pixmap_logo(lado, motivo).toImage();
}

void Dispatcher::_vista_logo() {
    // Each showing of the view reads the file again, so a new logo dropped
    // into the data folder appears without a restart.
    const int lado = static_cast<int>(Z(236));
    // The caches are emptied before the read starts, so the first draw below finds neither an
    // image nor a reason and shows neither until pon_logo redraws.
    if (!logo_pedido_) {
        logo_pedido_ = true;
        logo_motivo_.clear();
        logo_cuadrado_.reset();
        logo_escalado_ = QPixmap();
        carga_logo(lado);
    }
    auto salir = [this] { ctl._toggle_logo(); };
    // The whole screen is one button back to the radio view, texts included.
    auto pantalla = [this, salir](QGraphicsItem* i) {
        poner_tags(i, {TAG_UI});
        click(i, salir);
    };
    // The background spans from G1's top-left corner to LOG's right edge and G2's bottom, and is
    // itself part of the button.
    pantalla(rr(X(G1.x0), Y(G1.y0), X(LOG.x1), Y(G2.y1), Z(6), {GALLETA, {}, 1.0, {}}));

    QString motivo;
    const QPixmap img = pixmap_logo(lado, &motivo);
    if (!img.isNull()) {
        auto* p = cv->addPixmap(img);
        p->setOffset(-img.width() / 2.0, -img.height() / 2.0);
        p->setPos(X(490), Y(358));
        pantalla(p);
        _imgs.push_back(img);
    } else if (!motivo.isEmpty()) {
        // una_linea keeps the reason on the single line below the header.
        pantalla(texto(X(490), Y(358), QStringLiteral("(sin logotipo)\n") + una_linea(motivo), fuente(10),
                       TXT_GRIS));
    }
    linea(*this, 618, 262, 618, 454, LINEA);

    const auto perfil = cfg.actual();
    // An empty profile field is shown as a dash, just as a missing profile is.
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
    // Each label sits at y with its value 18 units below it, and pairs are 40 apart: the three
    // labels sit at 332, 372 and 412.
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
