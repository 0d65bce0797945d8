#include "core/comun/json_util.h"

#include <gtest/gtest.h>

#include "core/comun/base64.h"

using corvane::Json;

TEST(WireForm, SeparatorsOrderAndEscapes) {
    Json m = Json::object();
    m["t"] = "sds";
    m["dest"] = 214001;
    m["text"] = "¡Hola! ñ € 😀";
    m["group"] = false;
    EXPECT_EQ(corvane::a_cable(m),
              R"({"t": "sds", "dest": 214001, "text": "\u00a1Hola! \u00f1 \u20ac \ud83d\ude00", "group": false})");
    Json l = Json::object();
    l["t"] = "monitor";
    l["tgs"] = {214, 21469};
    EXPECT_EQ(corvane::a_cable(l), R"({"t": "monitor", "tgs": [214, 21469]})");
    EXPECT_EQ(corvane::a_cable(Json::object({{"t", "call-answer"}})), R"({"t": "call-answer"})");
}

TEST(WireForm, InvalidUtf8IsReplacedNotThrown) {
    Json m = {{"text", std::string("a\xff")}};
    // 0xff can never occur in UTF-8, so the byte becomes U+FFFD, which is then escaped like any
    // other non-ASCII character.
    EXPECT_EQ(corvane::a_cable(m), R"({"text": "a\ufffd"})");
    // 0xc3 opens a two-byte sequence that the string ends before completing; utf8_saneado returns
    // plain text, so the replacement appears as the raw UTF-8 bytes of U+FFFD, not as an escape.
    EXPECT_EQ(corvane::utf8_saneado("b\xc3"), "b\xef\xbf\xbd");
}

TEST(LenientReaders, IntegersAndTruth) {
    struct Caso {
        Json v;
        std::optional<int64_t> entero;
        bool verdad;
    } casos[] = {
        {5, 5, true},         {-3, -3, true},       {2.9, 2, true},        {"42", 42, true},
        {" 7 ", 7, true},     {"4x", std::nullopt, true}, {"", std::nullopt, false},
        {true, std::nullopt, true}, {nullptr, std::nullopt, false}, {0, 0, false},
        {Json::array(), std::nullopt, false}, {1e300, std::nullopt, true},
    };
    // Reals are cut to whole numbers (2.9 gives 2) and numeric text is trimmed; booleans, arrays,
    // junk text and 1e300, which is past int64_t, give no integer. Truth is false only for null,
    // zero, empty text and an empty array.
    for (const auto& c : casos) {
        EXPECT_EQ(corvane::como_entero(c.v), c.entero) << c.v.dump();
        EXPECT_EQ(corvane::es_verdadero(c.v), c.verdad) << c.v.dump();
    }
    EXPECT_EQ(corvane::entero_o(false, 9), 0);
    EXPECT_EQ(corvane::entero_o("x", 9), 9);
    EXPECT_DOUBLE_EQ(corvane::real_o("1.5", 0), 1.5);
    EXPECT_DOUBLE_EQ(corvane::real_o(Json::object(), 0.25), 0.25);
}

TEST(Base64, KnownVectorsAndRejects) {
    const std::pair<const char*, const char*> vectores[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (auto [claro, codificado] : vectores) {
        EXPECT_EQ(corvane::base64_codifica(claro), codificado);
        EXPECT_EQ(corvane::base64_decodifica(codificado), std::string(claro));
    }
    // Each is rejected: a block shorter than four characters, misplaced or repeated padding, a
    // character outside the alphabet, and embedded whitespace.
    for (const char* malo : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm 9v"})
        EXPECT_FALSE(corvane::base64_decodifica(malo)) << malo;
    std::string binario;
    for (int i = 0; i < 256; ++i) binario += static_cast<char>(i);
    EXPECT_EQ(corvane::base64_decodifica(corvane::base64_codifica(binario)), binario);
}
