#pragma once

// Just enough HTTP/1.1 for the simulator: one request per connection, the head
// read by us, a body only with Content-Length, every answer closes.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <string>

namespace corvane::sim {

inline constexpr qsizetype MAX_CABEZA = 16 * 1024;
inline constexpr qsizetype MAX_CUERPO = 64 * 1024;
inline constexpr int MAX_CABECERAS = 64;

struct PeticionHttp {
    QByteArray metodo;
    QByteArray ruta;  // the request target exactly as received
    QByteArray camino;
    QByteArray consulta;                             // after '?', without it
    QList<QPair<QByteArray, QByteArray>> cabeceras;  // names in lower case
    qsizetype tamano_cabeza = 0;                     // bytes up to and including the blank line
    qsizetype tamano_cuerpo = 0;
    bool crlf = true;  // the head ended in CRLF CRLF (not bare line feeds)

    // Value of the first header of that (lower-case) name; empty when absent.
    QByteArray cabecera(const QByteArray& nombre) const;
    // Whether a comma-separated header holds this token, case-insensitive.
    bool cabecera_contiene(const QByteArray& nombre, const QByteArray& token) const;
    // Percent-decoded value of a query parameter; empty when absent.
    QByteArray parametro(const QByteArray& nombre) const;
    bool tiene_parametro(const QByteArray& nombre) const;
};

enum class Analisis {
    Incompleta,  // the head has not ended yet
    Completa,
    Mala,          // 400
    Grande,        // 431: the head is over the limit
    CuerpoGrande,  // 413
    SinSoporte,    // 501: a body in a form we do not read (chunked)
};

// Reads the head at the start of `datos` (which may hold more). On Completa,
// `p` holds the request and its body size.
Analisis analiza_cabeza(const QByteArray& datos, PeticionHttp& p);

QByteArray texto_estado(int estado);

// A whole answer that ends the connection.
QByteArray respuesta_http(int estado, const QByteArray& cuerpo,
                          const QByteArray& tipo = "application/json; charset=utf-8");

}  // namespace corvane::sim
