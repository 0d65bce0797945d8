#pragma once

// Look-ups on the dispatch server made by short-lived worker threads: each
// job runs on a thread of its own with its own HTTP client and blocks only
// that thread; all jobs of one group can be aborted at once. The name
// catalogues and the map's positions and tracks use it.
//
// Ownership: a group is shared by its owner and its running jobs, and the
// threads are detached, so none keeps the program alive. `cierra` runs on
// the owner's thread: from then on no job starts, and the requests in
// flight are aborted through a call posted to each job's own thread.
//
// Results reach a window through a Buzon: the worker queues a call on the
// window's object; the window empties the Buzon before it goes, so a result
// that arrives later is dropped.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/buzon.h"

class QObject;
class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::detail {

// TLS for requests to the dispatch server: the system's authorities plus
// `autoridades`, with certificate and host-name checks when `verificar`.
QSslConfiguration config_tls(bool verificar, const QList<QSslCertificate>& autoridades);

struct OpcionesGet {
    bool tls = true;  // https: the TLS settings below apply
    bool verificar = true;
    QList<QSslCertificate> autoridades;
    int limite_ms = 12000;  // connecting and each wait for data
    qint64 cuerpo_max = 16 * 1024 * 1024;
};

class Peticiones {
public:
    // Makes one GET on the job's own client: the body of a 200 answer;
    // nothing for any other status, a failure, a time-out, a body beyond
    // the limit or an abort. Redirects are not followed.
    using Get = std::function<std::optional<QByteArray>(const std::string& url)>;

    // Starts `trabajo` on a new thread named `hilo` and returns at once.
    // False, and nothing runs, once the group is closed or when no thread can
    // be had.
    static bool lanza(const std::shared_ptr<Peticiones>& grupo, const std::string& hilo, OpcionesGet opciones,
                      std::function<void(const Get&)> trabajo);

    // No job starts from here; requests in flight are aborted. Waits up to
    // `espera` for the running jobs to end (0: does not wait). May be repeated.
    void cierra(std::chrono::milliseconds espera = std::chrono::milliseconds(0));
    bool cerrado() const;
    // Jobs running now.
    int activas() const;

private:
    void corre(const OpcionesGet& op, const std::function<void(const Get&)>& trabajo);

    mutable std::mutex mutex_;
    std::condition_variable terminada_;
    bool cerrado_ = false;
    int activas_ = 0;
    // Each running job's context object and how to abort its request; both
    // live on that job's thread and are only posted to.
    std::map<QObject*, std::function<void()>> en_curso_;
};

}  // namespace corvane::detail
