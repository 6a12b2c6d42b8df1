// Saving a large settings record, as every change does on the GUI thread:
// compare with the 16 ms of one frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <sodium.h>

#include "bench_support.h"
#include "platform/data_folder.h"
#include "settings_store/settings_codec.h"
#include "settings_store/settings_file.h"

namespace {

using namespace tolvenar::settings_store;

// Times turning a large settings record into text, writing it to disk and loading it back. The
// record is made of synthetic entries, with a key pair generated for each so that the ids are
// distinct and well formed. Each benchmark creates its data folder before it touches the settings
// and fills the record outside the timed loop; the read benchmark also writes its file there
// first.
UserId some_id() {
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    UserId id;
    std::copy(std::begin(public_key), std::end(public_key), id.begin());
    return id;
}

// Each step adds one entry to each of five lists, so a count of 300 gives 1,500 entries. The
// communities weigh most: the strings of one hold 128 + 64 + 400 + 2 * 300 = 1,192 characters.
Stored large_record(int count) {
    Stored s;
    std::string hex128(128, 'a');
    for (int i = 0; i < count; ++i) {
        UserId id = some_id();
        std::string n = "entry " + std::to_string(i);
        s.friends.push_back(Friend{id, n, FriendState::Mutual});
        s.friend_notes.push_back(FriendNote{id, "a note about " + n});
        s.friend_volumes.push_back(FriendVolume{id, 1.25f, 0.75f});
        s.rooms.push_back(SavedRoom{n, SecretText(hex128), SecretText("tolvenar://sala/" + n), false, true, n});
        s.communities.push_back(
            SavedCommunity{SecretText(hex128), SecretText(std::string(64, 'b')), std::string(400, 'c'), 3,
                           {std::string(300, 'd'), std::string(300, 'e')}});
    }
    return s;
}

using Folder = tolvenar::bench::DataFolder;

void BM_SettingsText(benchmark::State& state) {
    Folder folder;
    Stored record = large_record(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = write_stored_text(record, folder.root / "Tolvenar");
        state.counters["bytes"] = static_cast<double>(text.value().size());
        benchmark::DoNotOptimize(text);
    }
}

void BM_WriteSettingsFile(benchmark::State& state) {
    Folder folder;
    Stored record = large_record(static_cast<int>(state.range(0)));
    // A picture of PICTURE_BYTES goes along with each write, so its cost is part of the figure.
    Picture picture(PICTURE_BYTES, 1);
    for (auto _ : state) {
        auto written = write_settings_file(record, picture);
        if (written.is_error()) state.SkipWithError(written.error().text.c_str());
    }
}

void BM_ReadSettingsFile(benchmark::State& state) {
    Folder folder;
    Stored record = large_record(static_cast<int>(state.range(0)));
    (void)write_settings_file(record, std::nullopt);
    // The file was written once, without a picture, so each pass loads the same content.
    for (auto _ : state) {
        LoadedSettings loaded = load_settings();
        benchmark::DoNotOptimize(loaded);
    }
}

BENCHMARK(BM_SettingsText)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSettingsFile)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSettingsFile)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
