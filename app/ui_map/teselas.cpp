#include "ui_map/teselas.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ajustes/config.h"
#include "core/mapa/cache_teselas.h"

namespace corvane::detail {

struct Teselas::Lecturas {
    std::mutex m;
    // Null image: no file, or one that is not an image.
    std::vector<std::pair<ClaveTesela, QImage>> listas;
    // Tiles asked for while a read of them for a placeholder was running.
    std::set<ClaveTesela> pedidas;
};

namespace {

int div_abajo(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

QByteArray lee_fichero(const std::filesystem::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return {};
    f.seekg(0, std::ios::end);
    const auto tam = static_cast<qint64>(f.tellg());
    if (tam <= 0 || tam > ClienteTeselas::CUERPO_MAX) return {};
    f.seekg(0);
    QByteArray datos(tam, Qt::Uninitialized);
    if (!f.read(datos.data(), tam)) return {};
    return datos;
}

}  // namespace

QImage decodifica(const QByteArray& datos) {
    if (datos.isEmpty()) return {};
    // The format comes from the content: the satellite tiles are JPEG
    // under a .png name.
    QBuffer buf;
    buf.setData(datos);
    if (!buf.open(QIODevice::ReadOnly)) return {};
    QImageReader lector(&buf);
    // Only a whole tile is one: anything else is refused like a failed
    // download, before an image far larger than a tile is ever decoded.
    if (lector.size() != QSize(TILE, TILE)) return {};
    QImage img;
    if (!lector.read(&img) || img.size() != QSize(TILE, TILE)) return {};
    return img.convertToFormat(QImage::Format_RGB888);
}

QImage cuarto_ampliado(const QImage& padre, int x, int y) {
    const int w = padre.width() / 2;
    const int h = padre.height() / 2;
    if (w <= 0 || h <= 0) return {};
    const int cx = ((x % 2) + 2) % 2;
    const int cy = ((y % 2) + 2) % 2;
    return padre.copy(cx * w, cy * h, w, h)
        .scaled(TILE, TILE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

Teselas::Teselas() : Teselas(Opciones{}) {}

Teselas::Teselas(Opciones op)
    : tiles_((op.datos.empty() ? APPDIR() : op.datos) / "tiles"),
      descarga_(std::make_shared<DescargaTeselas>(DescargaTeselas::Opciones{
          tiles_, std::move(op.bases), op.limite_ms, 6, op.pausa_inicial, op.pausa_max, op.limite_disco})),
      lecturas_(std::make_shared<Lecturas>()),
      disco_(1, "tiles-disco") {}

Teselas::~Teselas() {
    cerrar();
}

bool Teselas::pon_capa(std::string_view nombre) {
    if (!busca_capa(nombre)) return false;
    capa_ = std::string(nombre);
    return true;
}

int Teselas::zmax() const {
    return busca_capa(capa_)->zmax;
}

std::filesystem::path Teselas::_dir() const {
    const auto dir = carpeta_capa(tiles_, capa_);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::filesystem::path Teselas::_ruta(int z, int x, int y) const {
    return _dir() / nombre_tesela(z, x, y);
}

void Teselas::recoge() {
    std::vector<std::pair<ClaveTesela, QImage>> listas;
    {
        std::lock_guard lk(lecturas_->m);
        listas.swap(lecturas_->listas);
    }
    for (auto& [clave, img] : listas) {
        leyendo_.erase(clave);
        if (!img.isNull()) _guarda(clave, std::move(img));
    }
}

void Teselas::lee(const ClaveTesela& clave, Lectura uso) {
    if (cerrado_) return;
    if (!leyendo_.insert(clave).second) {
        // A read for a placeholder is running: the tile itself must still be
        // fetched if that read finds no file.
        if (uso == Lectura::Tesela) {
            std::lock_guard lk(lecturas_->m);
            const auto hecha = std::find_if(lecturas_->listas.begin(), lecturas_->listas.end(),
                                            [&](const auto& l) { return l.first == clave; });
            if (hecha == lecturas_->listas.end())
                lecturas_->pedidas.insert(clave);
            else if (hecha->second.isNull())
                descarga_->pide(clave);
        }
        return;
    }
    const auto ruta = ruta_tesela(tiles_, clave);
    const bool lanzado = disco_.lanza([ruta, clave, uso, l = lecturas_, d = descarga_] {
        const QByteArray datos = lee_fichero(ruta);
        QImage img = decodifica(datos);
        const bool hay = !img.isNull();
        if (hay) marca_uso_tesela(ruta);
        bool pedida;
        {
            std::lock_guard lk(l->m);
            l->listas.emplace_back(clave, std::move(img));
            pedida = l->pedidas.erase(clave) > 0;
        }
        // A file that cannot be decoded counts as missing and is fetched
        // again, after a pause that grows while the server keeps sending
        // such files; a missing parent only means no placeholder.
        if (hay) {
            d->olvida_fallo(clave);
            d->marca_nuevas();
        } else if ((uso == Lectura::Tesela || pedida) && d->pide(clave) && !datos.isEmpty()) {
            d->anota_fallo(clave);
        }
    });
    if (!lanzado) leyendo_.erase(clave);
}

QImage Teselas::get(int z, int x, int y) {
    const auto k = clave(z, x, y);
    if (auto it = imgs_.find(k); it != imgs_.end()) return it->second;
    recoge();
    if (auto it = imgs_.find(k); it != imgs_.end()) return it->second;
    // Also while a download is pending: the file may be there already.
    lee(k, Lectura::Tesela);
    return {};
}

QImage Teselas::placeholder(int z, int x, int y) {
    if (z <= 0) return {};
    const auto padre = clave(z - 1, div_abajo(x, 2), div_abajo(y, 2));
    recoge();
    if (auto it = imgs_.find(padre); it != imgs_.end()) return cuarto_ampliado(it->second, x, y);
    lee(padre, Lectura::Padre);
    return {};
}

void Teselas::pide(int z, int x, int y) {
    const auto k = clave(z, x, y);
    if (cerrado_ || imgs_.count(k)) return;
    descarga_->pide(k);
}

void Teselas::precarga(int z, int x, int y) {
    const auto k = clave(z, x, y);
    if (cerrado_ || imgs_.count(k)) return;
    descarga_->pide(k, /*solo_si_falta=*/true);
}

void Teselas::_guarda(const ClaveTesela& clave, QImage ph) {
    auto [it, nueva] = imgs_.insert_or_assign(clave, std::move(ph));
    if (nueva) orden_.push_back(clave);
    // First in, first out: a look-up does not make a tile younger.
    while (imgs_.size() > MAX_TILES_MEM) {
        imgs_.erase(orden_.front());
        orden_.pop_front();
    }
}

void Teselas::cerrar() {
    cerrado_ = true;
    disco_.para();
    descarga_->cerrar();
}

bool Teselas::parado() const {
    return disco_.parado() && descarga_->parado();
}

}  // namespace corvane::detail
