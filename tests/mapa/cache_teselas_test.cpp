// The disk cache's size limit on a made-up data folder: tiles of known sizes
// and ages beside everything that must survive (files that are not tiles,
// folders that are not layers, a link named like a layer, the rest of the
// data folder).
#include "core/mapa/cache_teselas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/mapa/mapa.h"
#include "temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

void escribe(const fs::path& ruta, size_t bytes, int hace_horas) {
    fs::create_directories(ruta.parent_path());
    std::ofstream(ruta, std::ios::binary) << std::string(bytes, 't');
    fs::last_write_time(ruta, fs::file_time_type::clock::now() - std::chrono::hours(hace_horas));
}

TEST(NombreDeTesela, TresNumerosYPng) {
    for (const char* si : {"0_0_0.png", "19_262143_99999.png", "3_4_2.png"})
        EXPECT_TRUE(es_nombre_de_tesela(si)) << si;
    for (const char* no : {"3_4_2.png.tmp", "3_4.png", "3_4_2_1.png", "a_4_2.png", "3__2.png", "3_4_2.jpg",
                           "3_4_2", ".png", "", "-1_4_2.png", "3_4_2.png.Ab12cd"})
        EXPECT_FALSE(es_nombre_de_tesela(no)) << no;
}

class CacheTeselas : public ::testing::Test {
protected:
    void SetUp() override {
        // Ten tiles of 1000 bytes, ten hours old down to one, in two layers.
        for (int i = 0; i < 10; ++i) escribe(tesela(i), 1000, 10 - i);
        // Not tiles, each far older and larger than any tile: taking one of
        // them would be touching what is not the cache's.
        for (const fs::path& p : ajenos()) escribe(p, 50000, 1000);
        std::error_code ec;
        fs::create_directory_symlink(otro_disco, tiles / "Topo", ec);
        enlace = !ec;
        if (enlace) escribe(otro_disco / "5_1_1.png", 50000, 1000);
    }

    fs::path tesela(int i) const {
        return carpeta_capa(tiles, i % 2 ? "Mapa" : "Satélite") / (std::to_string(i) + "_1_2.png");
    }
    std::vector<fs::path> ajenos() const {
        return {tiles / "Mapa" / "leeme.txt",
                tiles / "Mapa" / "3_4_2.png.Xy12ab",
                tiles / "Mapa" / "viejas" / "1_1_1.png",
                tiles / "Otra" / "1_1_1.png",
                tiles / "1_1_1.png",
                tmp.path() / "config.json",
                tmp.path() / "grabaciones" / "20240101" / "1_1_1.png"};
    }

    test::TempDir tmp;
    fs::path tiles = tmp.path() / "tiles";
    fs::path otro_disco = tmp.path() / "otro-disco";
    bool enlace = false;
};

TEST_F(CacheTeselas, SeVanLasMenosUsadasHastaElObjetivoYNadaMas) {
    struct Caso {
        const char* nombre;
        uint64_t limite, objetivo;
        int quedan;  // the newest ones
    };
    for (const Caso& c : {Caso{"cabe", 10000, 9000, 10}, Caso{"pasa_del_limite", 9999, 6000, 6},
                          Caso{"objetivo_mayor_que_el_limite", 7500, 20000, 7}, Caso{"nada", 0, 0, 0}}) {
        SCOPED_TRACE(c.nombre);
        SetUp();
        const RecorteTeselas r = recorta_teselas(tiles, c.limite, c.objetivo);
        EXPECT_EQ(r.bytes_antes, 10000u);
        EXPECT_EQ(r.bytes_despues, 1000u * c.quedan);
        EXPECT_EQ(r.borradas, static_cast<size_t>(10 - c.quedan));
        EXPECT_TRUE(r.errores.empty());
        for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::exists(tesela(i)), i >= 10 - c.quedan) << i;
        for (const fs::path& p : ajenos()) EXPECT_TRUE(fs::exists(p)) << p;
        if (enlace) {
            EXPECT_TRUE(fs::exists(otro_disco / "5_1_1.png")) << "a link named like a layer is not followed";
        }
    }
}

TEST_F(CacheTeselas, UnaTeselaLeidaEsLaUltimaEnIrse) {
    marca_uso_tesela(tesela(0));  // the oldest, read just now
    const RecorteTeselas r = recorta_teselas(tiles, 5000, 5000);
    EXPECT_EQ(r.bytes_despues, 5000u);
    EXPECT_TRUE(fs::exists(tesela(0)));
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(tesela(i))) << i;
    for (int i = 6; i < 10; ++i) EXPECT_TRUE(fs::exists(tesela(i))) << i;
    marca_uso_tesela(tmp.path() / "no-existe.png");  // nothing to do, nothing thrown
}

TEST(CacheTeselasSinCarpeta, NoHayNadaQueHacer) {
    test::TempDir tmp;
    const RecorteTeselas r = recorta_teselas(tmp.path() / "tiles", 1, 1);
    EXPECT_EQ(r.bytes_antes, 0u);
    EXPECT_EQ(r.borradas, 0u);
}

}  // namespace
}  // namespace corvane
