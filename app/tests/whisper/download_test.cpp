#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media_fixtures.h"
#include "whisper/download.h"
#include "whisper/models.h"

extern char** environ;

namespace kv::whisper {
namespace {

namespace stdfs = std::filesystem;

// The model server of model_server.py on 127.0.0.1 with a certificate made
// for this run; it stops when the test closes its standard input.
class ModelServer {
public:
    ModelServer() {
        dir_ = test::temp_folder("server");
        const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
        const std::string make_cert =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
        if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl failed");
        ca_ = cert;
        log_ = dir_ + "/requests.log";
        std::ofstream(log_).flush();

        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const std::string script = KV_WHISPER_TEST_DIR "/model_server.py";
        const char* argv[] = {"python3", script.c_str(), cert.c_str(), key.c_str(), log_.c_str(), nullptr};
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("python3 failed");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        FILE* f = ::fdopen(out[0], "r");
        if (!f || std::fscanf(f, "port %d", &port_) != 1) throw std::runtime_error("the server did not start");
        std::fclose(f);
    }
    ~ModelServer() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

    // A model source whose base address answers in `mode`.
    ModelSource source(const std::string& mode) const {
        ModelSource s;
        s.baseUrl = "https://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/";
        s.caFile = ca_;
        // A body the server stalls or trickles on purpose ends after a few
        // seconds; others keep the application's patience, as a busy machine
        // can hold the server up for a while.
        if (mode.starts_with("stall") || mode.starts_with("trickle")) s.lowSpeedTimeS = 3;
        return s;
    }
    std::vector<std::string> requests() const {
        std::ifstream f(log_);
        std::vector<std::string> out;
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }

private:
    std::string dir_, ca_, log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// The body model_server.py sends: the magic, then byte i is i % 251.
std::string model_body(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i % 251);
    b.replace(0, std::min<std::size_t>(4, n), std::string("lmgg").substr(0, std::min<std::size_t>(4, n)));
    return b;
}

constexpr ModelEntry kTestModel{"test.en", "ggml-test.en.bin", 1'000'000};

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ModelServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        data_ = test::temp_folder("data");
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        ::unsetenv("HOME");
        model_ = *models_dir(kTestModel.file);
    }

    static ModelServer* server_;
    std::string data_;
    stdfs::path model_;
};
ModelServer* Download::server_ = nullptr;

struct Progress {
    std::vector<double> pcts;
    DownloadProgressFn fn() {
        return [this](double p) { pcts.push_back(p); };
    }
};

// Every answer of the server, good or bad: only a body of the announced
// length and of the model's size (within its margin) is installed, a body is
// never let grow far past the model's size, a trickle ends, and a failure
// leaves no partial file behind.
TEST_F(Download, AnswersOfTheServer) {
    struct Case {
        std::string mode;
        std::string error;                // empty: the model is installed
        std::size_t installed = 0;        // its size
        std::optional<std::pair<double, double>> last_pct;  // the range of the last progress event, if any
    };
    const std::string url = "https://127.0.0.1:";
    const std::string incomplete = "the model download was incomplete";
    const std::string too_large = "the model download was too large (the model has 1000000 bytes)";
    const std::string too_slow = "download interrupted: Operation too slow";
    const Case cases[] = {
        {"ok-1000000", "", 1'000'000, {{100, 100}}},
        {"ok-1008000", "", 1'008'000, {{100, 100}}},  // within the margin
        {"redirect-1000000", "", 1'000'000, {{100, 100}}},
        {"nolength-1000000", "", 1'000'000, {{100, 100}}},  // percentages of the catalogue size
        {"zero", incomplete, 0, {}},
        {"ok-510000", incomplete, 0, {}},  // refused by its announced length, before any byte is written
        {"ok-600000", incomplete, 0, {}},
        {"ok-980000", incomplete, 0, {}},
        {"nolength-600000", incomplete, 0, {{60, 60}}},
        {"ok-3000000", too_large, 0, {}},
        {"huge-3000000", too_large, 0, {}},      // a content-length of 10 GB
        {"nolength-3000000", too_large, 0, {{95, 100}}},  // no length: stopped at the model's size
        {"text-1000000", "the downloaded file is not a whisper.cpp model", 0, {{100, 100}}},
        {"short-600000-1000000", "download interrupted: transfer closed with 400000 bytes remaining to read", 0,
         {{60, 60}}},
        {"stall-1000000", too_slow, 0, {{50, 50}}},
        {"trickle-1000000", too_slow, 0, {{0, 10}}},  // ended long before the trickle's own end
        {"missing", "download failed: " + url, 0, {}},
        {"redirect-http-1000000", "download failed: Protocol \"http\" not supported", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::error_code ec;
        stdfs::remove(model_, ec);
        Progress progress;
        auto r = ensure_model(kTestModel, server_->source(c.mode), progress.fn());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, model_);
            EXPECT_EQ(test::read_bytes(model_), model_body(c.installed));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
            EXPECT_FALSE(stdfs::exists(model_));
        }
        EXPECT_FALSE(stdfs::exists(partial_path(model_)));
        ASSERT_EQ(progress.pcts.empty(), !c.last_pct);
        if (c.last_pct) {
            EXPECT_GE(progress.pcts.back(), c.last_pct->first);
            EXPECT_LE(progress.pcts.back(), c.last_pct->second);
        }
    }
    // The status text names the address and the status.
    auto missing = ensure_model(kTestModel, server_->source("missing"), nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with("/missing/ggml-test.en.bin: status code 404")) << missing.error();
}

TEST_F(Download, ProgressIsSentOncePerWholePercent) {
    const ModelEntry big{"big", "ggml-big.bin", 4'000'000};
    Progress progress;
    auto r = ensure_model(big, server_->source("ok-4000000"), progress.fn());
    ASSERT_TRUE(r) << r.error();
    ASSERT_GT(progress.pcts.size(), 10u);
    EXPECT_LE(progress.pcts.size(), 101u);
    for (std::size_t i = 1; i < progress.pcts.size(); ++i)
        EXPECT_GT(static_cast<int>(progress.pcts[i]), static_cast<int>(progress.pcts[i - 1]));
    EXPECT_EQ(progress.pcts.back(), 100);
}

TEST_F(Download, AnUnknownCertificateIsRefused) {
    ModelSource source = server_->source("ok-1000000");
    source.caFile.reset();  // the system's authorities do not know the test server
    auto r = ensure_model(kTestModel, source, nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("download failed: ")) << r.error();
    EXPECT_FALSE(stdfs::exists(model_));
}

TEST_F(Download, ANewAttemptStartsAfreshOverAPartialFile) {
    std::ofstream(partial_path(model_)) << std::string(900'000, 'x');  // left by a crash
    auto r = ensure_model(kTestModel, server_->source("ok-1000000"), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_bytes(model_), model_body(1'000'000));
    EXPECT_FALSE(stdfs::exists(partial_path(model_)));
}

TEST_F(Download, APresentModelIsNeitherFetchedNorReported) {
    std::ofstream(model_) << "lmgg already here";
    const auto before = server_->requests().size();
    Progress progress;
    auto r = ensure_model(kTestModel, server_->source("ok-1000000"), progress.fn());
    ASSERT_TRUE(r);
    EXPECT_TRUE(progress.pcts.empty());
    EXPECT_EQ(server_->requests().size(), before);
    EXPECT_EQ(test::read_bytes(model_), "lmgg already here");
}

TEST_F(Download, TwoRequestsForOneModelMakeOneDownload) {
    const auto before = server_->requests().size();
    Result<stdfs::path> a = fail(""), b = fail("");
    std::thread first([&] { a = ensure_model(kTestModel, server_->source("slow-1000000"), nullptr); });
    std::thread second([&] { b = ensure_model(kTestModel, server_->source("slow-1000000"), nullptr); });
    first.join();
    second.join();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(server_->requests().size(), before + 1);
    EXPECT_EQ(test::read_bytes(model_), model_body(1'000'000));
}

TEST_F(Download, TheEarlierEditionsModelIsLinkedInsteadOfFetched) {
    const std::string home = test::temp_folder("home");
    ::setenv("HOME", home.c_str(), 1);
    const stdfs::path earlier = stdfs::path(home) / "Library/Application Support" /
                                ModelSource{}.earlierIdentifier / "models" / kTestModel.file;
    stdfs::create_directories(earlier.parent_path());
    std::ofstream(earlier) << "lmgg" << std::string(kTestModel.sizeBytes - 4, 'w');
    const auto before = server_->requests().size();
    auto r = ensure_model(kTestModel, server_->source("ok-1000000"), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(stdfs::equivalent(*r, earlier));  // one file, two names
    EXPECT_EQ(server_->requests().size(), before);

    // A file there that is not of the model's size is no model: it is fetched.
    stdfs::remove(model_);
    std::ofstream(earlier, std::ios::trunc) << "lmgg" << std::string(kTestModel.sizeBytes / 2, 'w');
    r = ensure_model(kTestModel, server_->source("ok-1000000"), nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(stdfs::equivalent(*r, earlier));
    EXPECT_EQ(test::read_bytes(model_), model_body(1'000'000));
    EXPECT_EQ(server_->requests().size(), before + 1);
}

TEST_F(Download, UnknownIdsAreRefusedExactly) {
    for (const char* id : {"medium.en", "Tiny.en", "tiny.en ", "", "../../etc/passwd"}) {
        auto r = ensure_model(id, ModelSource{}, nullptr);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), std::string("unknown model ") + id);
    }
}

TEST_F(Download, TheModelListShowsWhatIsOnDisk) {
    stdfs::remove_all(stdfs::path(data_) / "app.kestrelvane");
    EXPECT_EQ(write_model_list(),
              "[{\"id\":\"tiny.en\",\"downloaded\":false,\"sizeBytes\":77704715},"
              "{\"id\":\"base.en\",\"downloaded\":false,\"sizeBytes\":147964211},"
              "{\"id\":\"small.en\",\"downloaded\":false,\"sizeBytes\":487614201},"
              "{\"id\":\"base\",\"downloaded\":false,\"sizeBytes\":147951465},"
              "{\"id\":\"large-v3-turbo-q5_0\",\"downloaded\":false,\"sizeBytes\":574041195}]");
    const stdfs::path models = stdfs::path(data_) / "app.kestrelvane/models";
    EXPECT_TRUE(stdfs::is_directory(models));
    EXPECT_TRUE(stdfs::is_empty(models));
    std::ofstream(models / "ggml-base.bin") << "x";
    std::ofstream(models / "ggml-small.en.part") << "x";  // a partial file is not a model
    const std::string list = write_model_list();
    EXPECT_NE(list.find("{\"id\":\"base\",\"downloaded\":true"), std::string::npos) << list;
    EXPECT_NE(list.find("{\"id\":\"small.en\",\"downloaded\":false"), std::string::npos) << list;
}

TEST(ContentLength, OptionalPlusThenDigitsOnly) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {"123", 123}, {"+5", 5}, {"0", 0}, {"18446744073709551615", UINT64_MAX},
        {"", {}}, {"+", {}}, {"-1", {}}, {"12a", {}}, {"1 2", {}}, {"18446744073709551616", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_content_length(text), want) << text;
}

}  // namespace
}  // namespace kv::whisper
