// The six GNSS services on 127.0.0.1, for screenshots and manual runs of the correction window
// over the demo recording (2024-05-18 from 14:00 UTC, near 46.86° N, 3.16° E): two EUREF
// stations without archives, two CORS sites of which "syn1" serves a day of synthetic
// observations, its ephemerides and official coordinates 0.35 m east, 0.42 m south and 0.90 m
// above the truth, and two caster mountpoints.
//
//   build/test/tools/gnss-loopback [--no-caster] [--slow-ms N] &
//   eval "$(head -1 <its output>)"   # LUMORANT_GNSS_*=http://127.0.0.1:PORT
//   build/test/lumorant build/test/demo.csv
//
// --no-caster answers 404 at the caster (a catalogue note); --slow-ms delays the observation
// archive so the download can be watched. Runs until its standard input closes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "base/cli_args.h"
#include "support/gnss_net.h"
#include "support/gnss_scene.h"
#include "support/loopback_server.h"

using namespace lum;

namespace {

constexpr double kStart = 1716040800.0;  // 2024-05-18 14:00 UTC

std::string ssc_line(const char* domes, const char* id, const std::array<double, 3>& p) {
    return fmt::format("{} {} {:.3f} {:.3f} {:.3f} 0.001 0.001 0.001 1 15:001:00000\n"
                       "{} -0.0131 0.0179 0.0107 0.0001 0.0001 0.0001\n",
                       domes, id, p[0], p[1], p[2], domes);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: gnss-loopback [--no-caster] [--slow-ms N]\n";
    constexpr CliOption kOptions[] = {{"--no-caster", false}, {"--slow-ms", true}};
    set_current_lang(Lang::En);  // as the other tools, whose texts are English
    if (const auto code = answer_cli_check(check_cli_args(argc, argv, kOptions), "gnss-loopback", kUsage)) return *code;
    bool caster = true;
    int slow_ms = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-caster") == 0) caster = false;
        else if (std::strcmp(argv[i], "--slow-ms") == 0 && i + 1 < argc) slow_ms = std::atoi(argv[++i]);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    test::GnssScene scene(kStart, test::geodetic_ecef(46.93, 3.27, 210.0));
    test::LoopbackServer server;

    server.answer("/pub/station/coord/EPN/EPN_A_IGS14.SSC",
                  test::CannedAnswer::ok(ssc_line("10090M001", "NEVE00FRA", test::geodetic_ecef(46.85, 3.10, 190.0)) +
                                         ssc_line("10091M001", "BOUR00FRA", test::geodetic_ecef(47.08, 2.40, 160.0))));
    server.answer("/C8EMgrsFcRFL6LrL/arcgis/rest/services/NOAA_CORS_Network_Test/FeatureServer/0/query",
                  test::CannedAnswer::ok(R"({"features":[)"
                                         R"({"attributes":{"SITEID":"SYN1","LAT":46.93,"LON":3.27,"STATUS":"Operational"}},)"
                                         R"({"attributes":{"SITEID":"SYN2","LAT":47.40,"LON":3.90,"STATUS":"Operational"}}],)"
                                         R"("exceededTransferLimit":false})"));
    if (caster)
        server.answer("/", test::CannedAnswer::raw("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                                                   "STR;MAGNY;Magny;RTCM3;1004;2;GPS;NET;FRA;46.86;3.17;0;0;;none;B;N;0;\r\n"
                                                   "STR;NEVERS;Nevers;RTCM3;1004;2;GPS;NET;FRA;46.99;3.16;0;0;;none;B;N;0;\r\n"
                                                   "ENDSOURCETABLE\r\n"));
    test::CannedAnswer obs = test::CannedAnswer::ok(test::gzip_text(scene.obs(kStart - 1800.0, kStart + 3 * 3600.0)));
    obs.delay_ms = slow_ms;
    server.answer("/rinex/2024/139/syn1/syn11390.24o.gz", obs);
    server.answer("/root_ftp/IGS/BRDC/2024/139/BRDC00IGS_R_20241390000_01D_MN.rnx.gz",
                  test::CannedAnswer::ok(test::gzip_text(scene.nav())));
    const auto official = test::moved_enu(scene.rx.ecef, {0.35, -0.42, 0.90});
    server.answer("/corsdata/coord/coord_14/syn1_14.coord.txt",
                  test::CannedAnswer::ok(fmt::format("ITRF2014 POSITION (EPOCH 2010.0)\n X = {:.4f} m\n Y = {:.4f} m\n Z = {:.4f} m\n",
                                                     official[0], official[1], official[2])));

    const std::string base = server.url("");
    std::cout << "export";
    for (const char* name : {"EPN", "ARCGIS", "NTRIP", "NGS", "EUREF", "CORS"}) std::cout << " LUMORANT_GNSS_" << name << "=" << base;
    std::cout << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
