/*
 * Parses the head of one HTTP/1.x request from raw bytes and builds the fixed-form answers the
 * simulator sends back. analiza_cabeza is the entry point. It rejects noise early, finds the blank
 * line, checks the request line and every header with the token and target helpers, and fills a
 * PeticionHttp. The lookup methods of PeticionHttp then read headers and query parameters from it.
 * The caller keeps the buffer and calls again with more bytes while the result is Incompleta.
 */
#include "http.h"

namespace corvane::sim {

namespace {

// True for the HTTP token characters of RFC 9110 (tchar): ASCII letters, digits and the listed
// punctuation. Spaces, separators, controls and non-ASCII bytes are refused.
bool es_token(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool solo_token(const QByteArray& s) {
    if (s.isEmpty()) return false;
    for (char c : s)
        if (!es_token(c)) return false;
    return true;
}

// Bytes allowed in a request target: visible ASCII only.
bool ruta_valida(const QByteArray& s) {
    // The target must also begin with '/', so "*" and absolute URLs fail.
    if (s.isEmpty() || s.front() != '/') return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) return false;
    }
    return true;
}

// A request can be refused before its head is complete when what has
// arrived could never start one (a TLS hello on the plain port, noise).
bool inicio_imposible(const QByteArray& datos) {
    // Looks only at a possible method prefix, meaning upper-case letters and then a space. "GET "
    // gives false at the space. A space at index 0, any other byte, or a 17th letter gives true.
    // Data that ends while still in letters, or empty data, gives false so the caller keeps
    // waiting.
    for (qsizetype i = 0; i < datos.size(); ++i) {
        char c = datos[i];
        if (c == ' ') return i == 0;
        if (c < 'A' || c > 'Z') return true;
        if (i >= 16) return true;
    }
    return false;
}

}  // namespace

QByteArray PeticionHttp::cabecera(const QByteArray& nombre) const {
    for (const auto& [k, v] : cabeceras)
        if (k == nombre) return v;
    return {};
}

// Checks every header of that name, not only the first, splitting each value on commas and
// trimming it. For example, "keep-alive, Upgrade" contains "upgrade".
bool PeticionHttp::cabecera_contiene(const QByteArray& nombre, const QByteArray& token) const {
    for (const auto& [k, v] : cabeceras) {
        if (k != nombre) continue;
        for (const QByteArray& parte : v.split(','))
            if (parte.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

bool PeticionHttp::tiene_parametro(const QByteArray& nombre) const {
    // A bare name without '=' also counts, so "?debug" has "debug" even though parametro returns
    // empty for it.
    for (const QByteArray& par : consulta.split('&')) {
        const qsizetype igual = par.indexOf('=');
        if ((igual < 0 ? par : par.left(igual)) == nombre) return true;
    }
    return false;
}

QByteArray PeticionHttp::parametro(const QByteArray& nombre) const {
    for (const QByteArray& par : consulta.split('&')) {
        const qsizetype igual = par.indexOf('=');
        if (igual < 0) continue;
        if (par.left(igual) != nombre) continue;
        QByteArray valor = par.mid(igual + 1);
        // '+' becomes a space before percent-decoding, so an encoded plus survives: "a+b%2Bc"
        // gives "a b+c".
        valor.replace('+', ' ');
        return QByteArray::fromPercentEncoding(valor);
    }
    return {};
}

Analisis analiza_cabeza(const QByteArray& datos, PeticionHttp& p) {
    if (inicio_imposible(datos)) return Analisis::Mala;

    // The earlier of CRLF CRLF and LF LF wins. For "GET / HTTP/1.1\n\n" only the LF form is found,
    // at 14, so the head is 16 bytes.
    qsizetype fin = datos.indexOf("\r\n\r\n");
    qsizetype largo_fin = 4;
    const qsizetype fin_lf = datos.indexOf("\n\n");
    if (fin_lf >= 0 && (fin < 0 || fin_lf < fin)) {
        fin = fin_lf;
        largo_fin = 2;
    }
    // Without an end, more than MAX_CABEZA bytes can never become a valid head. With an end, the
    // head and its blank line must fit the same limit.
    if (fin < 0) return datos.size() > MAX_CABEZA ? Analisis::Grande : Analisis::Incompleta;
    if (fin + largo_fin > MAX_CABEZA) return Analisis::Grande;

    QList<QByteArray> lineas = datos.left(fin).split('\n');
    for (QByteArray& l : lineas)
        if (l.endsWith('\r')) l.chop(1);

    const QList<QByteArray> partes = lineas.front().split(' ');
    // A double space or a missing version yields an empty or missing part and fails here.
    if (partes.size() != 3) return Analisis::Mala;
    if (!solo_token(partes[0]) || !ruta_valida(partes[1])) return Analisis::Mala;
    if (partes[2] != "HTTP/1.1" && partes[2] != "HTTP/1.0") return Analisis::Mala;

    // p is reset only once the request line has passed, so a later Mala or Grande leaves it partly
    // filled.
    p = PeticionHttp{};
    p.metodo = partes[0];
    p.ruta = partes[1];
    const qsizetype q = p.ruta.indexOf('?');
    p.camino = q < 0 ? p.ruta : p.ruta.left(q);
    p.consulta = q < 0 ? QByteArray() : p.ruta.mid(q + 1);

    if (lineas.size() - 1 > MAX_CABECERAS) return Analisis::Grande;
    for (qsizetype i = 1; i < lineas.size(); ++i) {
        const QByteArray& l = lineas[i];
        const qsizetype dos_puntos = l.indexOf(':');
        // A missing colon, or an empty name with the colon at 0, is malformed. A space before the
        // colon fails the token check.
        if (dos_puntos <= 0) return Analisis::Mala;
        const QByteArray nombre = l.left(dos_puntos);
        if (!solo_token(nombre)) return Analisis::Mala;
        const QByteArray valor = l.mid(dos_puntos + 1).trimmed();
        for (char c : valor)
            if (c == '\0') return Analisis::Mala;
        p.cabeceras.append({nombre.toLower(), valor});
    }
    p.tamano_cabeza = fin + largo_fin;
    p.crlf = largo_fin == 4;

    // A non-empty Transfer-Encoding is refused before Content-Length is even looked at.
    if (!p.cabecera("transfer-encoding").isEmpty()) return Analisis::SinSoporte;
    int longitudes = 0;
    for (const auto& [k, v] : p.cabeceras) {
        if (k != "content-length") continue;
        // A second Content-Length is malformed even when it repeats the same value.
        if (++longitudes > 1) return Analisis::Mala;
        if (v.isEmpty()) return Analisis::Mala;
        for (char c : v)
            if (c < '0' || c > '9') return Analisis::Mala;
        // More than nine digits is refused before toLongLong, so the conversion cannot overflow.
        // "65536" (MAX_CUERPO) passes and "65537" does not.
        if (v.size() > 9 || v.toLongLong() > MAX_CUERPO) return Analisis::CuerpoGrande;
        p.tamano_cuerpo = static_cast<qsizetype>(v.toLongLong());
    }
    return Analisis::Completa;
}

QByteArray texto_estado(int estado) {
    switch (estado) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 426:
            return "Upgrade Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// Content-Length comes from the body's size. Every answer carries Connection: close and no-store,
// so nothing is reused or cached.
QByteArray respuesta_http(int estado, const QByteArray& cuerpo, const QByteArray& tipo) {
    QByteArray r = "HTTP/1.1 " + QByteArray::number(estado) + ' ' + texto_estado(estado) + "\r\n";
    r += "Content-Type: " + tipo + "\r\n";
    r += "Content-Length: " + QByteArray::number(cuerpo.size()) + "\r\n";
    r += "Cache-Control: no-store\r\n";
    r += "Connection: close\r\n\r\n";
    r += cuerpo;
    return r;
}

}  // namespace corvane::sim
