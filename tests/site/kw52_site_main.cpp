// kw52-site [--port N] [--offer-update]: serves the test site on 127.0.0.1
// until it receives SIGINT or SIGTERM. Prints "listening on
// http://127.0.0.1:N" once ready. --offer-update makes the site offer a
// newer build, with a signed program file and a signed update script that
// writes "update-ran" into the program's work folder.
// kw52-site --update-key prints the public key the site signs with (for
// KW52_UPDATE_KEY: no build trusts it by default) and ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "pages_update.h"
#include "site_fixture.h"

int main(int argc, char** argv) {
    int port = 8052;
    bool offerUpdate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) {
                std::fprintf(stderr, "kw52-site: bad port \"%s\"\n", argv[i]);
                return 2;
            }
            port = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--offer-update") == 0) {
            offerUpdate = true;
        } else if (std::strcmp(argv[i], "--update-key") == 0) {
            std::printf("%s\n", kw52::test::TestUpdatePublicKey().c_str());
            return 0;
        } else {
            std::fprintf(stderr, "usage: kw52-site [--port N] [--offer-update] | kw52-site --update-key\n");
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so every thread
    // inherits the mask and sigwait() below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        kw52::test::SiteFixture site(port);
        if (offerUpdate) {
            // The script runs from the work folder, where the program file lies.
            site.setSignedFile("/dl/kw52.bin", std::string("new build\n"), "application/octet-stream");
            site.setSignedFile("/dl/update.sh", "#!/bin/sh\necho \"$0\" > update-ran\nls ~* >> update-ran\n",
                               "text/plain");
            site.setUpdateAnswer("1.02.0001||" + site.address() + "/dl/kw52.bin||" + site.address() + "/dl/update.sh");
        }
        std::printf("listening on %s\n", site.address().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw52-site: %s\n", e.what());
        return 1;
    }
    return 0;
}
