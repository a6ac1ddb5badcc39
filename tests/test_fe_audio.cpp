// Speaker models and the volume curve. Impulse responses were worked out
// independently in double precision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frontend/audio.h"

namespace {

// Takes the block by value, filters the copy in place and returns it; the state in `f` carries
// over, so successive calls on one filter continue a single signal.
std::vector<int16_t> run(SpeakerFilter& f, std::vector<int16_t> block, int model) {
    speaker_filter(f, block.data(), block.size(), model);
    return block;
}

// Each call starts from a newly initialised filter, so the result depends only on the block and
// the model.
std::vector<int16_t> fresh(const std::vector<int16_t>& block, int model) {
    SpeakerFilter f;
    speaker_filter_init(f);
    return run(f, block, model);
}

// The multiplier is in units of 1/65536: 10000 · 20724 / 65536 = 3162.3 gives 3162, and 32767
// gives 10361.6, truncated to 10361.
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
    // truncate((v / 100)^1.6609640474436813 · 65536 + 0.5) for v = 1..99.
    const int32_t expected[99] = {
        31,    99,    194,   312,   452,   612,   791,   988,   1201,  1431,  1676,  1937,  2212,
        2502,  2805,  3123,  3454,  3798,  4154,  4524,  4906,  5300,  5706,  6124,  6554,  6995,
        7447,  7911,  8386,  8872,  9368,  9875,  10393, 10922, 11460, 12009, 12568, 13138, 13717,
        14306, 14905, 15514, 16132, 16760, 17397, 18044, 18700, 19366, 20040, 20724, 21417, 22119,
        22830, 23550, 24279, 25017, 25763, 26518, 27282, 28054, 28835, 29624, 30422, 31229, 32043,
        32866, 33697, 34537, 35385, 36240, 37104, 37976, 38857, 39745, 40641, 41545, 42457, 43376,
        44304, 45239, 46182, 47133, 48092, 49058, 50032, 51013, 52002, 52999, 54003, 55015, 56034,
        57060, 58094, 59135, 60184, 61240, 62303, 63373, 64451,
    };
    // The table is indexed from v = 1, so expected[v - 1] holds volume v; 0 and 100 are left to
    // the test below.
    for (int v = 1; v <= 99; v++) EXPECT_EQ(volume_multiplier(v), expected[v - 1]) << v;
}

// Samples step by 331 from -32768, so they cover much of the 16-bit range, extremes included.
TEST(Volume, FullIsBitExactAndZeroIsSilent) {
    std::vector<int16_t> block;
    for (int i = 0; i < 200; i++) block.push_back(static_cast<int16_t>(i * 331 - 32768));
    // 100 and anything above leave every sample exactly as it was, with no rounding loss.
    for (int v : {100, 150}) {
        auto b = block;
        apply_volume(b.data(), b.size(), v);
        EXPECT_EQ(b, block);
    }
    // Zero and negative volumes both silence every sample.
    for (int v : {0, -20}) {
        auto b = block;
        apply_volume(b.data(), b.size(), v);
        for (int16_t s : b) EXPECT_EQ(s, 0);
    }
    // The setting is clamped to 0..100.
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

TEST(Speaker, FullScaleSquareWaveRunsIntoTheSaturation) {
    // Four samples high, four low, at full scale: every model overshoots
    // three quarters of full scale and the excess is squashed.
    std::vector<int16_t> square;
    // Samples 0 to 3 are 32767, 4 to 7 are -32768, and so on: two periods of eight samples.
    for (int i = 0; i < 16; i++) square.push_back((i / 4) % 2 ? -32768 : 32767);
    EXPECT_EQ(fresh(square, SPEAKER_LIGHT),
              (std::vector<int16_t>{27139, 12283, 2285, -3693, -32765, -30529, -11741, 1296, 32766,
                                    31878, 16670, 3487, -32764, -30917, -14294, -1900}));
    EXPECT_EQ(fresh(square, SPEAKER_POCKETSTATION),
              (std::vector<int16_t>{24098, -837, -12526, -11684, -32753, 2349, 28004, 26087, 32764,
                                    -3295, -30562, -28965, -32765, 3657, 30985, 29494}));
    EXPECT_EQ(fresh(square, SPEAKER_TINNY),
              (std::vector<int16_t>{15925, -12118, -11310, 3697, -24992, 23923, 18922, -8114, 19915,
                                    -22803, -15972, 8228, -21446, 22377, 16679, -7834}));
}

// Models outside the table, above or below it, fall back to the PocketStation response.
TEST(Speaker, OutOfRangeModelIsThePocketStationSpeaker) {
    std::vector<int16_t> impulse = {20000, 0, 0, 0, 0, 0};
    auto expected = fresh(impulse, SPEAKER_POCKETSTATION);
    EXPECT_EQ(fresh(impulse, 7), expected);
    EXPECT_EQ(fresh(impulse, -1), expected);
}

TEST(Speaker, DirectCurrentDecaysToSilence) {
    for (int model : {SPEAKER_LIGHT, SPEAKER_POCKETSTATION, SPEAKER_TINNY}) {
        // After 3900 samples of constant 12000, each model must settle to exactly zero, not to a
        // small leftover offset.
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
    // An empty block with the light model selects that model first. The call below is then no
    // model change and runs with the coefficients set on the next two lines.
    speaker_filter(f, none, 0, SPEAKER_LIGHT);
    f.b0 = 1;
    f.b1 = f.b2 = f.a1 = f.a2 = 0;
    // The knee is 24576, three quarters of 32768. 30000 comes out as 29325 and 32767 as 30814;
    // 24577 is truncated back to the knee.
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
            // Every output must stay above -32768, so even this drive never reaches the most
            // negative sample.
            for (int16_t s : out) EXPECT_GT(s, -32768) << model << " " << period;
        }
    }
}

TEST(Speaker, HistoryCarriesAcrossBlocks) {
    std::vector<int16_t> signal;
    for (int i = 0; i < 300; i++)
        signal.push_back(static_cast<int16_t>((i * 7919) % 20000 - 10000));
    auto whole = fresh(signal, SPEAKER_TINNY);
    SpeakerFilter f;
    speaker_filter_init(f);
    // The split at 117 falls inside the signal, so the history at the end of the first block must
    // carry into the second for the joined output to match the one-pass run.
    std::vector<int16_t> a(signal.begin(), signal.begin() + 117);
    std::vector<int16_t> b(signal.begin() + 117, signal.end());
    auto out = run(f, a, SPEAKER_TINNY);
    auto rest = run(f, b, SPEAKER_TINNY);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, whole);
}

TEST(Speaker, ChangingTheModelClearsTheHistory) {
    std::vector<int16_t> noise;
    // The unsigned product shifted right by 17 lies in 0..32767, so every value fits int16_t; it
    // serves as history left over from another model.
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
    // Entry 0 is the "off" setting; the checks cover the first and last command ids and one label.
    EXPECT_STREQ(SPEAKER_MODELS[0].setting, "off");
    EXPECT_EQ(SPEAKER_MODELS[0].command, 1139);
    EXPECT_EQ(SPEAKER_MODELS[3].command, 1142);
    EXPECT_STREQ(SPEAKER_MODELS[2].text, "&PocketStation Speaker");
}

}  // namespace
