// What the window is told changed: every drawing operation notes the pixels it touched, so a
// window that redraws only those parts shows exactly the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/fg.h"
#include "platform/kit/screen.h"
#include "platform/test/testmachine.h"

namespace {

// What a window showing only the noted changes would show.
struct Shown {
    // Row after row, tm_width() bytes each. Only a take() that finds c.all set gives this its
    // size, so the first one has to follow a change of the whole screen, here fg_setmode(22).
    std::vector<unsigned char> px;
    void take() {
        const ScreenChanges& c = screen_changes();
        const int w = tm_width();
        const unsigned char* screen = tm_framebuffer();
        if (c.all) {
            px.assign(screen, screen + w * tm_height());
        } else {
            // x1 and y1 lie just outside the rectangle: the single pixel (5, 7) is noted as {5, 7,
            // 6, 8}.
            for (int i = 0; i < c.count; ++i) {
                const ScreenRect& r = c.rects[i];
                for (int y = r.y0; y < r.y1; ++y)
                    std::memcpy(px.data() + y * w + r.x0, screen + y * w + r.x0,
                                static_cast<std::size_t>(r.x1 - r.x0));
            }
        }
        // With the old notes left in place, a later step that forgot to note its pixels could
        // still pass, covered by an earlier step's rectangles.
        screen_clear_changes();
    }
    // Compares with the framebuffer as it is now, so it has to follow take() with no drawing in
    // between.
    int differing() const {
        int n = 0;
        for (int i = 0; i < tm_width() * tm_height(); ++i)
            n += px[static_cast<std::size_t>(i)] != tm_framebuffer()[i];
        return n;
    }
};

TEST(ScreenChanges, EveryDrawingOperationNotesWhatItTouched) {
    const unsigned char row[400] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 11};
    const struct {
        const char* what;
        std::function<void()> draw;
    } steps[] = {
        {"rect", [] { fg_rect(10, 40, 5, 9); }},
        {"rect past the edges", [] { fg_rect(-20, 5, 230, 400); }},
        {"box", [] { fg_box(100, 200, 50, 120); }},
        {"box past the edges", [] { fg_box(300, 330, -4, 10); }},
        {"line",
         [] {
             fg_move(0, 0);
             fg_draw(319, 239);
         }},
        {"line leaving the screen",
         [] {
             // Goes out through the right edge at about y 85, so most of its length has no pixels
             // to note.
             fg_move(310, 100);
             fg_draw(400, -50);
         }},
        {"text centred",
         [] {
             fg_justify(-1, 0);
             fg_move(20, 100);
             fg_print("HELLO, BOARD", 12);
         }},
        {"text at the right edge",
         [] {
             fg_justify(1, -1);
             fg_move(330, 5);
             fg_print("EDGE", 4);
         }},
        {"row", [&row] { fg_putrow(row, 10, -4, 3); }},
        {"long row", [&row] { fg_putrow(row, 400, 0, 239); }},
        {"dissolve", [] { fg_fadeout(0); }},
        {"new mode", [] { fg_setmode(19); }},
    };
    tm_start();
    fg_setmode(22);
    Shown shown;
    shown.take();
    int color = 1;
    for (const auto& step : steps) {
        // The colours run 37, 74, 111 and so on, so a pixel painted over an earlier step's but not
        // noted still differs.
        fg_setcolor(color++ * 37);
        step.draw();
        shown.take();
        // A pixel missed here stays wrong in the copy and can fail later steps too, so look at the
        // first name reported.
        EXPECT_EQ(shown.differing(), 0) << step.what;
    }
    tm_stop();
}

}  // namespace
