#pragma once

// The tile store of one map window: a bounded memory cache of decoded tiles
// in front of the disk cache `tiles` in the data folder, in front of the
// downloader. Every call answers at once with what is in memory; reading
// and decoding files happens on a worker "tiles-disco", downloads on the
// downloader's workers, and the map learns of both through `toma_nuevas`.
// A tile read from disk is marked as just used, so that the disk cache's
// size limit takes it last.
// Images are implicitly shared: one dropped from the cache stays valid for
// whoever still shows it.

#include <QImage>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/comun/hilos.h"
#include "core/mapa/mapa.h"
#include "net/teselas_red.h"

namespace corvane {

inline constexpr std::size_t MAX_TILES_MEM = 500;

namespace detail {

class Teselas {
public:
    struct Opciones {
        std::filesystem::path datos;                            // the data folder; empty: APPDIR()
        std::map<std::string, std::string, std::less<>> bases;  // per layer
        int limite_ms = 12000;
        // Before a failed tile is asked for again (DescargaTeselas).
        std::chrono::milliseconds pausa_inicial{2000};
        std::chrono::milliseconds pausa_max{300000};
        // Most bytes the disk cache may hold; 0: no limit.
        uint64_t limite_disco = 0;
    };

    Teselas();
    explicit Teselas(Opciones opciones);
    ~Teselas();  // cerrar()
    Teselas(const Teselas&) = delete;
    Teselas& operator=(const Teselas&) = delete;

    const std::string& capa() const { return capa_; }
    // Makes a layer of CAPAS the active one; other names are refused.
    bool pon_capa(std::string_view nombre);
    int zmax() const;
    std::filesystem::path _dir() const;  // created when missing
    std::filesystem::path _ruta(int z, int x, int y) const;

    // The tile, or a null image: then it is read from disk, or downloaded
    // when not there, and `toma_nuevas` tells when to ask again.
    QImage get(int z, int x, int y);
    // The quarter of the parent tile that covers this one, enlarged to a
    // full tile, or a null image (none yet, or none to be had). Not cached.
    QImage placeholder(int z, int x, int y);
    // Queues a download unless queued, running or in memory.
    void pide(int z, int x, int y);
    // The same for the tiles around the view, which are fetched only when
    // not on disk either: the tile services are not asked twice for a tile.
    void precarga(int z, int x, int y);
    void _guarda(const ClaveTesela& clave, QImage ph);

    bool toma_nuevas() { return descarga_->toma_nuevas(); }
    bool en_memoria(const ClaveTesela& clave) const { return imgs_.count(clave) > 0; }
    std::size_t tamano_memoria() const { return imgs_.size(); }
    void cerrar();
    // Closed and no background work left.
    bool parado() const;

    struct Lecturas;

private:
    enum class Lectura { Tesela, Padre };
    ClaveTesela clave(int z, int x, int y) const { return {capa_, z, x, y}; }
    void recoge();
    void lee(const ClaveTesela& clave, Lectura uso);

    std::filesystem::path tiles_;
    std::string capa_ = "Mapa";
    std::map<ClaveTesela, QImage> imgs_;
    std::deque<ClaveTesela> orden_;
    std::set<ClaveTesela> leyendo_;
    bool cerrado_ = false;
    std::shared_ptr<DescargaTeselas> descarga_;
    std::shared_ptr<Lecturas> lecturas_;
    PoolHilos disco_;
};

// Decodes a stored tile into RGB; null when it is not an image of exactly
// one tile (256 × 256).
QImage decodifica(const QByteArray& datos);
// The quarter of `padre` over the child (x, y), scaled bilinearly to a tile.
QImage cuarto_ampliado(const QImage& padre, int x, int y);

}  // namespace detail

}  // namespace corvane
