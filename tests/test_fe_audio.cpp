// Speaker models and the volume curve. Impulse responses were worked out
// independently in double precision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/audio.h"

namespace {

std::vector<int16_t> run(SpeakerFilter& f, std::vector<int16_t> block, int model) {
    speaker_filter(f, block.data(), block.size(), model);
    return block;
}

std::vector<int16_t> fresh(const std::vector<int16_t>& block, int model) {
    SpeakerFilter f;
    speaker_filter_init(f);
    return run(f, block, model);
}

TEST(Volume, HalfVolumeIsTenDecibelsDown) {
    EXPECT_EQ(volume_multiplier(50), 20724);
    int16_t s[] = {10000, -10000, 1, -1, 32767, -32768};
    apply_volume(s, 6, 50);
    EXPECT_EQ(s[0], 3162);
    EXPECT_EQ(s[1], -3162);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[3], 0);  // truncation toward zero, not floor
    EXPECT_EQ(s[4], 10361);
    EXPECT_EQ(s[5], -10362);  // exactly -10362.0
}

TEST(Volume, Multipliers) {
    const struct {
        int volume;
        int32_t m;
    } cases[] = {{1, 31}, {10, 1431}, {50, 20724}, {90, 55015}, {99, 64451}};
    for (auto c : cases) EXPECT_EQ(volume_multiplier(c.volume), c.m) << c.volume;
}

TEST(Volume, FullIsBitExactAndZeroIsSilent) {
    std::vector<int16_t> block;
    for (int i = 0; i < 200; i++) block.push_back(static_cast<int16_t>(i * 331 - 32768));
    for (int v : {100, 150}) {
        auto b = block;
        apply_volume(b.data(), b.size(), v);
        EXPECT_EQ(b, block);
    }
    for (int v : {0, -20}) {
        auto b = block;
        apply_volume(b.data(), b.size(), v);
        for (int16_t s : b) EXPECT_EQ(s, 0);
    }
    EXPECT_EQ(master_volume(-3), 0);
    EXPECT_EQ(master_volume(250), 100);
    EXPECT_EQ(master_volume(40), 40);
}

TEST(Speaker, OffPassesSamplesUnchanged) {
    std::vector<int16_t> block = {0, 32767, -32768, 123, -5, 20000};
    EXPECT_EQ(fresh(block, SPEAKER_OFF), block);
}

TEST(Speaker, ImpulseResponses) {
    std::vector<int16_t> impulse = {20000, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fresh(impulse, SPEAKER_LIGHT),
              (std::vector<int16_t>{16619, -9122, -6102, -3649, -1812, -548, 238, 659}));
    EXPECT_EQ(fresh(impulse, SPEAKER_POCKETSTATION),
              (std::vector<int16_t>{14709, -15220, -7135, 514, 3965, 3578, 1525, -267}));
    EXPECT_EQ(fresh(impulse, SPEAKER_TINNY),
              (std::vector<int16_t>{9720, -17117, 492, 9160, 1929, -4378, -2066, 1818}));
}

TEST(Speaker, OutOfRangeModelIsThePocketStationSpeaker) {
    std::vector<int16_t> impulse = {20000, 0, 0, 0, 0, 0};
    auto expected = fresh(impulse, SPEAKER_POCKETSTATION);
    EXPECT_EQ(fresh(impulse, 7), expected);
    EXPECT_EQ(fresh(impulse, -1), expected);
}

TEST(Speaker, DirectCurrentDecaysToSilence) {
    for (int model : {SPEAKER_LIGHT, SPEAKER_POCKETSTATION, SPEAKER_TINNY}) {
        std::vector<int16_t> dc(4000, 12000);
        auto out = fresh(dc, model);
        for (size_t i = out.size() - 100; i < out.size(); i++)
            EXPECT_EQ(out[i], 0) << "model " << model << " sample " << i;
    }
}

TEST(Speaker, SaturationSquashesTheTopQuarter) {
    // Identity coefficients expose the saturation curve alone.
    SpeakerFilter f;
    speaker_filter_init(f);
    int16_t none[1];
    speaker_filter(f, none, 0, SPEAKER_LIGHT);
    f.b0 = 1;
    f.b1 = f.b2 = f.a1 = f.a2 = 0;
    int16_t s[] = {30000, -30000, 24576, -24576, 32767, -32768, 24577};
    speaker_filter(f, s, 7, SPEAKER_LIGHT);
    EXPECT_EQ(s[0], 29325);
    EXPECT_EQ(s[1], -29325);
    EXPECT_EQ(s[2], 24576);  // exactly three quarters: untouched
    EXPECT_EQ(s[3], -24576);
    EXPECT_EQ(s[4], 30814);  // full scale ends up near 94 %
    EXPECT_EQ(s[5], -30814);
    EXPECT_EQ(s[6], 24576);  // just above the knee, truncated
}

TEST(Speaker, LoudInputStaysInRange) {
    // A full-scale square wave at a few frequencies drives every model hard.
    for (int model : {SPEAKER_LIGHT, SPEAKER_POCKETSTATION, SPEAKER_TINNY}) {
        for (int period : {2, 3, 8, 40}) {
            std::vector<int16_t> sq(800);
            for (size_t i = 0; i < sq.size(); i++)
                sq[i] = (i / (period / 2 ? period / 2 : 1)) % 2 ? -32768 : 32767;
            auto out = fresh(sq, model);
            for (int16_t s : out) EXPECT_GT(s, -32768) << model << " " << period;
        }
    }
}

TEST(Speaker, HistoryCarriesAcrossBlocks) {
    std::vector<int16_t> signal;
    for (int i = 0; i < 300; i++) signal.push_back(static_cast<int16_t>((i * 7919) % 20000 - 10000));
    auto whole = fresh(signal, SPEAKER_TINNY);
    SpeakerFilter f;
    speaker_filter_init(f);
    std::vector<int16_t> a(signal.begin(), signal.begin() + 117);
    std::vector<int16_t> b(signal.begin() + 117, signal.end());
    auto out = run(f, a, SPEAKER_TINNY);
    auto rest = run(f, b, SPEAKER_TINNY);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, whole);
}

TEST(Speaker, ChangingTheModelClearsTheHistory) {
    std::vector<int16_t> noise;
    for (int i = 0; i < 100; i++) noise.push_back(static_cast<int16_t>((i * 2654435761u) >> 17));
    std::vector<int16_t> block = {5000, -3000, 2000, 0, 0, 100};
    SpeakerFilter f;
    speaker_filter_init(f);
    run(f, noise, SPEAKER_TINNY);
    EXPECT_EQ(run(f, block, SPEAKER_LIGHT), fresh(block, SPEAKER_LIGHT));
    // Off in between also counts as a change.
    run(f, noise, SPEAKER_OFF);
    EXPECT_EQ(run(f, block, SPEAKER_LIGHT), fresh(block, SPEAKER_LIGHT));
}

TEST(Speaker, ModelTable) {
    EXPECT_STREQ(SPEAKER_MODELS[0].setting, "off");
    EXPECT_EQ(SPEAKER_MODELS[0].command, 1139);
    EXPECT_EQ(SPEAKER_MODELS[3].command, 1142);
    EXPECT_STREQ(SPEAKER_MODELS[2].text, "&PocketStation Speaker");
}

}  // namespace
