// Console messages shown over the screen: what a notice shows, how long, in
// which order, and that messages written before the window opens still get
// their full time on screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/notices.h"
#include "machine/console.h"

namespace {

std::vector<std::string> visible(Notices& n, uint64_t now, std::vector<float>* alphas = nullptr) {
    const Notice* out[NOTICE_CAPACITY];
    float alpha[NOTICE_CAPACITY];
    int count = notices_visible(n, now, out, alpha);
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        texts.push_back(out[i]->text);
        if (alphas) alphas->push_back(alpha[i]);
    }
    return texts;
}

TEST(Notices, ConsoleMessagesBecomeNoticesNewestFirst) {
    Notices n{};
    console_set_sink(notices_console_sink, &n);
    console_print("tolvik: wrote diagnostic report to %s\n", "brevel_report_1.log");
    console_print("hold-save: no flash change after 300 frames\n");
    console_print("tolvik: \n");  // nothing to show
    console_set_sink(nullptr, nullptr);
    console_print("tolvik: not shown: the sink is gone\n");
    EXPECT_EQ(visible(n, 1000),
              (std::vector<std::string>{"hold-save: no flash change after 300 frames",
                                        "wrote diagnostic report to brevel_report_1.log"}));
}

TEST(Notices, TimeOnScreenStartsWhenFirstDrawnAndTheLastPartFades) {
    Notices n{};
    notices_push(n, "tolvik: couldn't read a BIOS dump at bios.bin\n");  // before the window
    std::vector<float> a;
    EXPECT_EQ(visible(n, 50000, &a).size(), 1u);  // the window's first frame, long after
    EXPECT_EQ(a[0], 1.0f);
    notices_push(n, "second");
    a.clear();
    EXPECT_EQ(visible(n, 50000 + NOTICE_SHOW_MS - NOTICE_FADE_MS / 2, &a).size(), 2u);
    EXPECT_EQ(a[0], 1.0f);  // "second" was first drawn just now
    EXPECT_NEAR(a[1], 0.5f, 0.01f);
    EXPECT_EQ(visible(n, 50000 + NOTICE_SHOW_MS), (std::vector<std::string>{"second"}));
    EXPECT_TRUE(visible(n, 60000 + 2 * NOTICE_SHOW_MS).empty());
    // A clock that reads 0 at the first draw still expires the notice.
    notices_push(n, "at zero");
    EXPECT_EQ(visible(n, 0).size(), 1u);
    EXPECT_TRUE(visible(n, NOTICE_SHOW_MS + 1).empty());
}

TEST(Notices, OldestGiveWayAndLongTextsAreCut) {
    Notices n{};
    for (int i = 0; i < NOTICE_CAPACITY + 2; i++) notices_push(n, std::to_string(i).c_str());
    std::vector<std::string> shown = visible(n, 1);
    ASSERT_EQ(shown.size(), size_t(NOTICE_CAPACITY));
    EXPECT_EQ(shown.front(), std::to_string(NOTICE_CAPACITY + 1));
    EXPECT_EQ(shown.back(), "2");

    Notices m{};
    std::string long_text(2 * NOTICE_TEXT_SIZE, 'x');
    notices_push(m, long_text.c_str());
    EXPECT_EQ(visible(m, 1).at(0), std::string(NOTICE_TEXT_SIZE - 1, 'x'));
}

}  // namespace
