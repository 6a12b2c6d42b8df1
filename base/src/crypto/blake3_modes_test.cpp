/*
 * Checks the BLAKE3 wrapper against fixed outputs of an independent tool. A table of four inputs
 * carries the expected hash, keyed hash, derived key and 300-byte output for each, and the tests
 * draw on it in different ways: one-shot calls, seeking into the output, feeding input in pieces
 * and cloning. Two tests pick table rows by index, 2 for the 1025-byte input and 3 for the
 * 100000-byte one, and a third also uses row 3, so the order of the rows matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/blake3_modes.h"
#include "encoding/hex.h"

namespace tolvenar::crypto {
namespace {

using encoding::hex_encode;

// Every expected value below is output of b3sum 1.2.0:
//   python3 -c "import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(N)))" > in
//   b3sum --no-names in
//   b3sum --no-names --keyed in < key          (key: "whats the Elvish word for friend")
//   b3sum --no-names --derive-key "$CONTEXT" in
//   b3sum --no-names --length 300 in
constexpr std::string_view KEY = "whats the Elvish word for friend";
constexpr std::string_view CONTEXT = "BLAKE3 2019-12-27 16:29:52 test vectors context";

// Bytes count 0 to 250 and start again, so byte 251 is 0 and the last of 1025 bytes is 1024 % 251
// = 20. As 251 is prime, the pattern does not line up with 64-byte blocks or 1024-byte chunks, and
// a swapped or repeated block would change the input.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return out;
}

// The keyed API takes a span of fixed extent 32, and KEY is exactly 32 characters long, so the
// whole text is the key with no padding or terminator.
std::span<const std::uint8_t, 32> key_bytes() {
    return std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(KEY.data()), 32);
}

// One input with its expected outputs in lowercase hex. xof300 holds 600 digits for 300 bytes, and
// its first 64 digits equal hash, since longer output extends the default 32 bytes.
struct Vector {
    const char* name;
    std::vector<std::uint8_t> input;
    const char* hash;
    const char* keyed;
    const char* derived;
    const char* xof300;
};

// The sizes are picked for the tree structure: nothing at all, part of one block, 1025 bytes as
// the smallest input that needs a second 1024-byte chunk, and a long run. New rows belong at the
// end, because tests refer to rows by index.
std::vector<Vector> vectors() {
    return {
        {"empty", {}, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
         "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26",
         "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d",
         "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc8"
         "69ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a80459cf91f476f9ffdbda7001c22e159b402631f277ca96f2de"
         "fdf1078282314e763699a31c5363165421cce14d30f8a03e49ee25d2ea3cd48a568957b378a65af65fc35fb3e9e12b81ca2d82cdee16c68"
         "908a6772f827564336933c89e6908b2f9c7d1811c0eb795cbd5898fe6f5e8af763319ca863718a59aff3d99660ef642483e217ef0c87858"
         "27284fea90d42225e3cdd6a179bee852fd24e7d45b38c27b9c2f9469ea8dbdb893f00e28534c7d15b59badd5a5bdeb090e98eb93c5b2f42"
         "101394acb7c72e9b60094d5442096754600db8c0fa6db"},
        {"abc", {'a', 'b', 'c'}, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85",
         "157f8b4b104070014ab0b3b7aff364f794e010e92b1c976318e892f380b53406",
         "221c3923b5f3358d596e6cbad6c20c2c63df740e7dc46a8f9ebab07d460ba827",
         "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d851fb250ae7393f5d02813b65d521a0d492d9ba09cf7ce7f4"
         "cffd900f23374bf0bc08a1fb0b38ed276181ccbd9f7b7edbddf9f86404ad7929605f6ffa3fb1ac87983105f013384f2f11d38879c985d47"
         "003804b905f0c38975e28d36804bb60d8c3036536a35fb881af2a7b0a8bcc14e596bc521ca63d659d74324c3aa6bb259fd9f01887ead3df"
         "ec31982ac53899cd6e0d7af9cfd271a561539eb6ee2a091201713b15c8b7854d1c4213f7eb159c61a3598eda87372208ecc5c66ec32d70e"
         "037bd9bdb392097715428daca4a0f1d0b827dff25e3af68609a75f2564f907cd0b31b4af7095450912570dddc70adea14c7bb98f3042623"
         "ccdbc98a64fe442f5758d337bf1e01ec821c3e771649f"},
        {"1025 bytes", pattern(1025), "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444",
         "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69",
         "effaa245f065fbf82ac186839a249707c3bddf6d3fdda22d1b95a3c970379bcb",
         "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a994e52bf255de60035742ec71bd"
         "08ac275a1b51cc6bfe332b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cdc98d16deb554e5627be8f955c98e1d5f9565a9194cad0c"
         "4285f93700062d9595adb992ae68ff12800ab67afea516f221cf7d1f8434fc36d8f6fbdf38d445c44d96ba3bb1d4a2e2ae9a53fd46d3930"
         "7628a47f890cab6ac333aad48c0c11edf69e2a6437e8abf42d335327eeeb329bbc9c3a16b0618a6f70ed4eb6e8a3d00f80018492cfb93cc"
         "ca0a32a9b463125ee90ad2e2c6cfa5b3fd9c1096a2b636429a83b85d49ff05464de2db6b87785f39798deaecac5fd5ee86b85810c43950c"
         "6d07f8066640fc1f873dbef23fb2b9b624a360f460402"},
        // Long enough for the SIMD paths that hash many chunks at once.
        {"100000 bytes", pattern(100000), "d93c23eedaf165a7e0be908ba86f1a7a520d568d2d13cde787c8580c5c72cc54",
         "74c836d008247adebbc032d1bced2e71d19050b5c39fa03c43d4160ad8d17073",
         "039c0c0d76eacefea9c8d042698bd012d3cef4091ed5c5a7e32a30e4d5171893",
         "d93c23eedaf165a7e0be908ba86f1a7a520d568d2d13cde787c8580c5c72cc54902b765d0e69ff7f278ef2f8bb839b673f0db20afa0566c"
         "78965ad819674822fd11a507251555fc6daec7437074bc7b7307dfe122411b3676a932b5b0360d5ad495f8e7431d3d025fac5b4e955ce89"
         "3a3504f2569f838eea47cf1bb21c4ae659db522f057d150ff636eaec5a7030c7121abd2ae80168c6a1d2a73f2b621217d3419408450df5d"
         "7ccc3cf150a0413071cf176bf4e856a096ec4886de61cbef903bd6f13d94785a68f69b26e323f744d4bd19275f2ca7fe890320bb06a5f53"
         "70b5f1d181ca44ca2be86c61312fc77625e431b57bb3c9401b240c1860252577eee164b3690c8cf9a291a15ee4f237c81f9e03fa2018362"
         "5c6ee7c471daf2789f6291a3be0ba850288f046ed592b"},
    };
}

TEST(Blake3, MatchesB3sumInEveryMode) {
    for (const Vector& v : vectors()) {
        // Names the row in any failure message, since the assertions below are the same for every
        // row.
        SCOPED_TRACE(v.name);
        EXPECT_EQ(hex_encode(blake3_hash(v.input)), v.hash);
        EXPECT_EQ(hex_encode(blake3_keyed_hash(key_bytes(), v.input)), v.keyed);
        EXPECT_EQ(hex_encode(blake3_derive_key(CONTEXT, v.input).bytes()), v.derived);

        std::vector<std::uint8_t> xof(300);
        // The vector converts to a span, so this picks the finalize overload that fills a buffer,
        // at its default offset of 0.
        Blake3Hasher().update(v.input).finalize(xof);
        EXPECT_EQ(hex_encode(xof), v.xof300);
    }
}

TEST(Blake3, SeekGivesTheSliceOfTheLongerOutput) {
    // Offsets inside a block, on block edges (64 bytes) and across them.
    const std::string xof300 = vectors()[2].xof300;
    // One hasher serves every slice below, so the test also relies on finalize leaving the state
    // alone between calls at different offsets.
    Blake3Hasher hasher;
    hasher.update(pattern(1025));
    struct Slice {
        std::uint64_t offset;
        std::size_t length;
    };
    // {63, 2} takes the last byte of the first block and the first of the second, {64, 64} is
    // exactly the second block, and {129, 171} and {299, 1} both end at byte 300, the end of the
    // known output.
    for (Slice s : {Slice{0, 300}, Slice{1, 31}, Slice{63, 2}, Slice{64, 64}, Slice{100, 90}, Slice{129, 171},
                    Slice{299, 1}}) {
        SCOPED_TRACE(testing::Message() << "offset " << s.offset << " length " << s.length);
        std::vector<std::uint8_t> out(s.length);
        hasher.finalize(out, s.offset);
        // Each byte is two hex digits, so both numbers double: offset 63 and length 2 compare with
        // the 4 digits from position 126.
        EXPECT_EQ(hex_encode(out), xof300.substr(2 * s.offset, 2 * s.length));
    }
}

TEST(Blake3, LongerOutputInKeyedAndDeriveModes) {
    // b3sum --keyed --length 131 and --derive-key --length 65 over 1025 bytes.
    std::vector<std::uint8_t> keyed(131), derived(65);
    // The chain works on a temporary: update returns a reference to it, and it lives until the end
    // of the full statement, after finalize has filled the buffer. The lengths 131 and 65 stop 3
    // bytes and 1 byte into a new 64-byte output block, so a partial last block is covered in both
    // modes.
    Blake3Hasher::keyed(key_bytes()).update(pattern(1025)).finalize(keyed);
    Blake3Hasher::derive_key(CONTEXT).update(pattern(1025)).finalize(derived);
    EXPECT_EQ(hex_encode(keyed),
              "357dc55de0c7e382c900fd6e320acc04146be01db6a8ce7210b7189bd664ea69362396b77fdc0d2634a552970843722066c3c15"
              "902ae5097e00ff53f1e116f1cd5352720113a837ab2452cafbde4d54085d9cf5d21ca613071551b25d52e69d6c81123872b6f19"
              "cd3bc1333edf0c52b94de23ba772cf82636cff4542540a7738d5b930");
    EXPECT_EQ(hex_encode(derived),
              "effaa245f065fbf82ac186839a249707c3bddf6d3fdda22d1b95a3c970379bcb5d31013a167509e9066273ab6e2123bc835b408"
              "b067d88f96addb550d96b6852da");
}

TEST(Blake3, IncrementalUpdatesInAnySplitAgree) {
    auto input = pattern(100000);
    const std::string whole = vectors()[3].hash;
    // Steps sit on and beside the 64-byte block and 1024-byte chunk edges, where buffering of
    // partial input is most easily wrong. A step of 1 makes 100000 updates, while 65537 makes two,
    // of 65537 and 34463 bytes.
    for (std::size_t step : {1u, 63u, 64u, 1023u, 1024u, 1025u, 4096u, 65537u}) {
        SCOPED_TRACE(step);
        Blake3Hasher hasher;
        // The min trims the last piece; with a step of 1023, 97 full pieces cover 99231 bytes and
        // the last one is 769, where an untrimmed subspan would run past the input.
        for (std::size_t at = 0; at < input.size(); at += step)
            hasher.update(std::span(input).subspan(at, std::min(step, input.size() - at)));
        EXPECT_EQ(hex_encode(hasher.finalize()), whole);
        // finalize leaves the state as it was: a second call agrees.
        EXPECT_EQ(hex_encode(hasher.finalize()), whole);
    }
}

TEST(Blake3, CloneGoesOnFromTheSameStateAndApart) {
    // A prototype made once for a context serves any number of inputs.
    const Blake3Hasher prototype = Blake3Hasher::derive_key(CONTEXT);
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        // Each update goes to a temporary clone, so the prototype stays as it was after
        // derive_key; if clones shared state, every row after one with a non-empty input would
        // fail.
        EXPECT_EQ(hex_encode(prototype.clone().update(v.input).finalize()), v.derived);
    }
    // Cloned mid-stream past the first chunks, each copy goes on alone.
    const auto input = pattern(100000);
    Blake3Hasher first;
    // 5000 bytes are four whole chunks and 904 bytes of a fifth, so the clone has to carry over
    // both finished chunks and a partly filled one.
    first.update(std::span(input).first(5000));
    Blake3Hasher second = first.clone();
    // Only the first hasher moves on, and before the second is finalized, so any state shared
    // between them would show up in the second result.
    first.update(std::span(input).subspan(5000));
    EXPECT_EQ(hex_encode(first.finalize()), vectors()[3].hash);
    // The clone must still stand at 5000 bytes. No table row covers that length, so the expected
    // value comes from the one-shot hash, which the first test checks against the table.
    EXPECT_EQ(hex_encode(second.finalize()), hex_encode(blake3_hash(std::span(input).first(5000))));
}

}  // namespace
}  // namespace tolvenar::crypto
