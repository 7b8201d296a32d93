// Route calculation: a route of 10 000 points from the loopback OSRM-style server through
// RouteManager::addRoute (the Qt Location provider's request and parsing, the route added)
// against a bare QNetworkAccessManager GET of the same URL with QJsonDocument parsing, in
// interleaved rounds; and the worst lateness of a 10 ms timer on the GUI thread from the
// request until the route is announced, and then until its first drawing has caught up with
// the map.

#include "bench/latenessprobe.h"
#include "bench/qtbenchmarkmain.h"
#include "tests/tracks/osrmtestserver.h"
#include "tests/tracks/trackfixture.h"
#include "tracks/routemanager.h"
#include "tracks/track.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const GeoCoordinate From(60.17, 24.94);
const GeoCoordinate To(60.25, 25.10);
constexpr int Points = 10000;
constexpr int Rounds = 7;

struct Lateness
{
    double calculating = 0.0;
    double drawing = 0.0;
};

// Milliseconds from the call to routeCalculated, -1 when it failed.
double calculateOurs(RouteManager &routes, Lateness *lateness)
{
    QEventLoop loop;
    bool calculated = false;
    const auto done = QObject::connect(&routes, &RouteManager::routeCalculated, [&]() {
        calculated = true;
        loop.quit();
    });
    const auto failed
        = QObject::connect(&routes, &RouteManager::routeCalculationFailed, [&]() { loop.quit(); });
    auto probe = std::make_unique<LatenessProbe>();
    QElapsedTimer clock;
    clock.start();
    routes.addRoute(From.latitude(), From.longitude(), To.latitude(), To.longitude());
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(done);
    QObject::disconnect(failed);
    if (!calculated || routes.routeCoordinates(0).size() != Points)
        return -1.0;
    lateness->calculating = std::max(lateness->calculating, probe->worstMs());
    probe = std::make_unique<LatenessProbe>();
    auto *route = qobject_cast<Track *>(routes.routeObject(0));
    while (!route->isCaughtUp())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    lateness->drawing = std::max(lateness->drawing, probe->worstMs());
    routes.clearRoutes();
    return ms;
}

// The URL that the osm provider asks for the same route.
QUrl providerUrl(const OsrmTestServer &server, const QString &mode)
{
    const auto lonLat = [](const GeoCoordinate &point) {
        return QString::number(point.longitude(), 'f', 7) + QLatin1Char(',')
            + QString::number(point.latitude(), 'f', 7);
    };
    return QUrl(server.host(mode) + lonLat(From) + QLatin1Char(';') + lonLat(To)
                + QStringLiteral("?overview=full&steps=true&geometries=polyline6"
                                 "&alternatives=true&bearings=;"));
}

double calculateBare(QNetworkAccessManager &network, const QUrl &url)
{
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    const bool ok = reply->error() == QNetworkReply::NoError && answer.isObject();
    reply->deleteLater();
    benchmark::DoNotOptimize(answer);
    return ok ? clock.nsecsElapsed() / 1e6 : -1.0;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void calculateRoutes(benchmark::State &state)
{
    OsrmTestServer server;
    if (!server.start()) {
        state.SkipWithError("the routing server did not start");
        return;
    }
    const QString mode = QStringLiteral("points%1").arg(Points);
    GridView view(3067, 300000, 6600000, 500000, 6800000, 12800.0);
    view.show(From);
    RouteManager routes(view.view(), nullptr,
                        { { QStringLiteral("osm.routing.host"), server.host(mode) } });
    QNetworkAccessManager network;
    const QUrl url = providerUrl(server, mode);
    QVector<double> ours;
    QVector<double> bare;
    Lateness lateness;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            ours << calculateOurs(routes, &lateness);
            bare << calculateBare(network, url);
            if (ours.last() < 0 || bare.last() < 0) {
                state.SkipWithError("a calculation failed");
                return;
            }
        }
    }
    state.counters["points"] = Points;
    state.counters["ours_ms"] = median(ours);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(ours) / median(bare);
    state.counters["calculating_lateness_ms"] = lateness.calculating;
    state.counters["drawing_lateness_ms"] = lateness.drawing;
}

} // namespace

BENCHMARK(calculateRoutes)->Iterations(1)->Unit(benchmark::kMillisecond);

ZORVI_QT_BENCHMARK_MAIN()
