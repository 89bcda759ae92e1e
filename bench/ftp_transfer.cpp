// Data path speed of the protocol engine: RETR and STOR of one file through a CFtpSession
// (driven on the benchmark thread, passive mode) against a local pyftpdlib server, and curl
// against the same server in the same run as the peer figure. The server is the same for
// both, so the ratio shows what the client costs.
//
//   bench_ftp_transfer [--benchmark_filter=...]   env FTP_BENCH_MB: file size (default 256)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "session/ftp_session.h"

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

size_t FileSize() {
    const char* mb = std::getenv("FTP_BENCH_MB");
    return static_cast<size_t>(mb != nullptr ? std::atoi(mb) : 256) << 20;
}

// pyftpdlib serving a temporary root to tarnwick/secret on 127.0.0.1, for the whole run.
class LocalServer {
public:
    LocalServer() {
        root = fs::temp_directory_path() / ("tarnwick-bench-" + std::to_string(getpid()));
        fs::create_directories(root / "up");
        std::ofstream payload(root / "payload.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (size_t done = 0; done < FileSize(); done += block.size()) {
            payload.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        payload.close();
        Start();
    }
    ~LocalServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (toServer >= 0) close(toServer);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
    int port = 0;

private:
    void Start() {
        const fs::path script =
            fs::path(__FILE__).parent_path().parent_path() / "tests/support/pyftpdlib_server.py";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string rootText = root.string(), scriptText = script.string();
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), scriptText.data(),
                        const_cast<char*>("--root"), rootText.data(), nullptr};
        posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toServer = in[1];  // held open: its end of file stops the server
        std::FILE* announce = fdopen(out[0], "r");
        if (announce == nullptr || std::fscanf(announce, "PORT %d", &port) != 1) port = 0;
        if (announce != nullptr) std::fclose(announce);
    }

    pid_t pid = -1;
    int toServer = -1;
};

LocalServer& Server() {
    static LocalServer server;
    return server;
}

int RunCurl(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, "/usr/bin/curl", nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Url(const std::string& path) {
    return "ftp://tarnwick:secret@127.0.0.1:" + std::to_string(Server().port) + "/" + path;
}

// A connected, logged-in session on the local server.
struct Client {
    Client() {
        auto settings = std::make_shared<AppSettings>();
        settings->enableCache = false;
        settings->pOverwrite = false;
        settings->defaultOverwriteAction = kOverwrite;
        settings->errorRetry = 0;
        SiteSetting site;
        site.address = "127.0.0.1";
        site.port = Server().port;
        site.logintype = kLoginNormal;
        site.username = "tarnwick";
        site.password = "secret";
        site.passive = 1;
        session = std::make_unique<CFtpSession>(site, settings, observer);
        session->transferType = 1;
        connected = session->ConnectWithRetry() == kResultOk;
    }
    SessionObserver observer;
    std::unique_ptr<CFtpSession> session;
    bool connected = false;
};

void Finish(benchmark::State& state, bool ok) {
    if (!ok) state.SkipWithError("transfer failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
}

void BM_EngineDownload(benchmark::State& state) {
    Client client;
    const fs::path local = fs::temp_directory_path() / "tarnwick-bench-down";
    fs::create_directories(local);
    bool ok = client.connected;
    for (auto _ : state) {
        client.session->remoteSize = static_cast<int64_t>(FileSize());
        ok = ok && client.session->controlSocket.RetrieveFile(local.string(), "/payload.bin", 0) ==
                       kResultOk;
    }
    ok = ok && fs::file_size(local / "payload.bin") == FileSize();
    fs::remove_all(local);
    Finish(state, ok);
}

void BM_CurlDownload(benchmark::State& state) {
    bool ok = Server().port != 0;
    const fs::path local = fs::temp_directory_path() / "tarnwick-bench-curl";
    fs::create_directories(local);
    const std::string target = (local / "payload.bin").string();
    for (auto _ : state) ok = ok && RunCurl({"curl", "-s", "-o", target, Url("payload.bin")}) == 0;
    ok = ok && fs::file_size(target) == FileSize();
    fs::remove_all(local);
    Finish(state, ok);
}

void BM_EngineUpload(benchmark::State& state) {
    Client client;
    bool ok = client.connected;
    const std::string payload = (Server().root / "payload.bin").string();
    for (auto _ : state) {
        ok = ok && client.session->controlSocket.StoreFile(payload, "/up", 0) == kResultOk;
    }
    Finish(state, ok && fs::file_size(Server().root / "up/payload.bin") == FileSize());
}

void BM_CurlUpload(benchmark::State& state) {
    bool ok = Server().port != 0;
    const std::string payload = (Server().root / "payload.bin").string();
    for (auto _ : state) {
        ok = ok && RunCurl({"curl", "-s", "-T", payload, Url("up/curl.bin")}) == 0;
    }
    Finish(state, ok);
}

BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EngineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
