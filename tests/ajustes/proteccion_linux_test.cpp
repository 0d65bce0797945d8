// The Linux counterpart of DPAPI: a per-user key outside the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ajustes/config.h"
#include "temp_dir.h"

using corvane::test::TempDir;

TEST(ProteccionLinux, KeyIsMadeOnceWithOwnerOnlyAccess) {
    TempDir t;
    corvane::test::pon_entorno("XDG_CONFIG_HOME", (t / "cfg").c_str());
    EXPECT_EQ(corvane::desproteger("dpapi:" + std::string(64, 'A')), "") << "no key yet: nothing opens";

    std::string guardada = corvane::proteger("secreto");
    auto clave = t / "cfg" / "corvane" / "clave-secreta";
    ASSERT_TRUE(std::filesystem::exists(clave));
    struct stat st{};
    ASSERT_EQ(stat(clave.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::file_size(clave), 32u);
    EXPECT_EQ(corvane::desproteger(guardada), "secreto");

    // Another user's (or machine's) key: the password loads as empty.
    std::filesystem::remove(clave);
    corvane::proteger("x");
    EXPECT_EQ(corvane::desproteger(guardada), "");

    // A key readable by others is not trusted.
    chmod(clave.c_str(), 0644);
    EXPECT_EQ(corvane::desproteger(corvane::proteger("y")), "");
}
