// picgen: draws the board's eleven demo pictures talvir0.pcx ... talvir10.pcx, each a scene
// computed here pixel by pixel, reduced to 256 colours and written as PCX version 5.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/fgi/pcx.h"
#include "tools/fgi/quantize.h"

namespace {

// The scenes place horizons, suns and buildings at pixel positions chosen for 320 by 200, so a
// change of size here crops or extends the pictures and does not scale them.
constexpr int width = 320;
constexpr int height = 200;
constexpr float pi = 3.14159265f;

// Channels run from 0 to 1 for what can be shown, but light is added without a limit, so they may
// pass 1 until render clamps the averaged pixel. The zero defaults let a plain Col start a sum as
// black.
struct Col {
    float r = 0, g = 0, b = 0;
};
Col operator+(Col a, Col b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Col operator*(Col a, float k) { return {a.r * k, a.g * k, a.b * k}; }
Col rgb(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f}; }
Col mix(Col a, Col b, float t) { return a * (1 - t) + b * t; }
float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }
// Goes from 0 at e0 to 1 at e1 with flat ends, so masks have no visible edge; smooth(20, 60, 30)
// has t = 0.25 and gives 0.156. The two edges must differ because their distance is the divisor.
// Callers use 1 - smooth(...) for a falling edge.
float smooth(float e0, float e1, float v) {
    float t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// A gradient through colour stops at positions 0..1.
Col ramp(std::initializer_list<std::pair<float, Col>> stops, float t) {
    // The stops must be in ascending order and there must be at least one. A t outside them takes
    // the nearest end colour: no colour is extrapolated.
    auto it = stops.begin();
    if (t <= it->first) return it->second;
    // prev trails it by one stop, so the first stop at or beyond t closes the interval that holds
    // t. In the sunset sky t = 0.9 lies between 0.8 and 1 and mixes those two colours half and
    // half.
    for (auto prev = it++; it != stops.end(); prev = it++) {
        if (t <= it->first)
            return mix(prev->second, it->second, (t - prev->first) / (it->first - prev->first));
    }
    return (stops.end() - 1)->second;
}

// The casts to unsigned make negative cells and overflowing products wrap in a defined way. The
// result depends on the arguments alone, so a scene can ask for the same tree or window at each
// pixel and get the same answer, and each run draws the same pictures.
std::uint32_t hash_u(int x, int y, int seed) {
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u +
                      std::uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}
// Keeps 24 bits because a float holds integers of that size exactly. Both 0 and 1 can come out, so
// code that scales the result to an index must allow for exactly 1.
float hash(int x, int y, int seed = 0) { return (hash_u(x, y, seed) & 0xFFFFFF) / float(0xFFFFFF); }

// Blends the hashes of the four surrounding lattice points, so the result stays in 0..1 and equals
// the hash itself at whole coordinates. It needs floor and not a plain cast: left of zero a cast
// would round toward zero and make the fractions negative.
float noise(float x, float y, int seed = 0) {
    int xi = int(std::floor(x)), yi = int(std::floor(y));
    float fx = x - xi, fy = y - yi;
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = hash(xi, yi, seed), b = hash(xi + 1, yi, seed);
    float c = hash(xi, yi + 1, seed), d = hash(xi + 1, yi + 1, seed);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}
// Each octave has about twice the detail and half the weight of the one before, and its own seed.
// Dividing by the summed weights (0.875 for three octaves) keeps the result in 0..1, which the
// thresholds in the scenes rely on. At least one octave is needed, or this divides zero by zero.
float fbm(float x, float y, int octaves, int seed = 0) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += noise(x, y, seed + i * 17) * amp;
        norm += amp;
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

// ---- the scenes: colour at (x, y) in pixels, y downward ----

Col sunset(float x, float y) {
    const float horizon = 118;
    const float sun_x = 160, sun_y = 100, sun_r = 20;
    if (y < horizon) {
        float t = y / horizon;
        Col sky = ramp({{0, rgb(40, 20, 80)},
                        {0.45f, rgb(170, 60, 110)},
                        {0.8f, rgb(250, 140, 60)},
                        {1, rgb(255, 220, 110)}},
                       t);
        float d = std::hypot(x - sun_x, (y - sun_y) * 1.1f);
        // Returning here keeps glow and clouds off the disc. The factor 1.1 above flattens it a
        // little: it reaches 20 pixels sideways but about 18 down, so it just touches the horizon.
        if (d < sun_r) return mix(rgb(255, 255, 200), rgb(255, 230, 90), d / sun_r);
        sky = sky + rgb(255, 170, 80) * (0.6f * std::exp(-(d - sun_r) / 30.f));
        // Thin clouds, lit from below.
        float c = fbm(x / 60.f, y / 12.f, 4, 3);
        // The noise is stretched sideways by its divisors 60 and 12. The two masks let clouds
        // appear between rows 20 and 60 and vanish again between 90 and 115, clear of the horizon.
        float cloud = smooth(0.55f, 0.75f, c) * smooth(20, 60, y) * (1 - smooth(90, 115, y));
        sky = mix(sky, mix(rgb(110, 40, 90), rgb(255, 150, 100), t), cloud * 0.8f);
        return sky;
    }
    float depth = (y - horizon) / (height - horizon);
    Col sea = ramp({{0, rgb(120, 60, 100)}, {1, rgb(20, 10, 50)}}, depth);
    // depth is 0 at the horizon and 1 at the bottom row, so the ripples widen from a scale of 6
    // pixels to 36 as they come nearer.
    float wave = noise(x / (6 + depth * 30), (y - horizon) * (1.5f - depth), 7);
    float glint_w = 18 + depth * 60;
    // A bell curve around the sun's column limits the sparkle to a path that widens from 18 at the
    // horizon to 78 at the bottom.
    float glint = std::exp(-((x - sun_x) * (x - sun_x)) / (2 * glint_w * glint_w));
    float sparkle = smooth(0.55f, 0.8f, wave) * glint;
    sea = sea + rgb(255, 200, 90) * (sparkle * 1.1f) + rgb(60, 20, 40) * (wave * 0.3f);
    return sea;
}

// Peaks of ridged noise: sharp crests, rounded valleys.
float ridge(float x, float base, float amp, int seed) {
    float sum = 0, a = 0.5f, norm = 0, f = 1 / 80.f;
    for (int i = 0; i < 5; ++i) {
        float n = noise(x * f, float(seed) * 3.1f, seed * 7 + i);
        // The folded noise peaks where n crosses 0.5, and the fold makes that peak a sharp crest.
        // As the weighted mean stays in 0..1, the returned row lies between base - amp and base; a
        // smaller value is a higher mountain.
        sum += a * (1 - std::fabs(2 * n - 1));
        norm += a;
        a *= 0.5f;
        f *= 2.1f;
    }
    return base - amp * (sum / norm);
}

Col mountains(float x, float y) {
    Col sky = ramp({{0, rgb(70, 120, 200)}, {0.6f, rgb(170, 200, 235)}, {1, rgb(230, 225, 210)}},
                   y / 130);
    float cloud = smooth(0.55f, 0.8f, fbm(x / 70.f, y / 25.f, 5, 11)) * (1 - smooth(40, 90, y));
    Col col = mix(sky, rgb(250, 250, 250), cloud);
    struct Layer {
        float base, amp;
        Col tint;
    };
    const Layer layers[] = {{120, 100, rgb(120, 130, 170)},
                            {150, 80, rgb(85, 95, 130)},
                            {175, 50, rgb(50, 75, 60)},
                            {205, 40, rgb(25, 50, 25)}};
    // Layers run from the farthest to the nearest, and a nearer one paints over what is already in
    // col. Reversing the order would put the distant range in front.
    for (int i = 0; i < 4; ++i) {
        const Layer& layer = layers[i];
        float top = ridge(x, layer.base, layer.amp, i + 1);
        if (y < top) continue;
        float below = y - top;
        // Gullies running down from the crest, lit from the left.
        auto gully = [&](float gx) {
            return fbm(gx / 18.f + below / 60.f, below / 30.f + i * 5.f, 4, 70 + i);
        };
        // The difference of two samples three pixels apart acts as a sideways slope: a higher
        // value on the left brightens the rock. The clamp keeps the relief from overpowering the
        // tint.
        float face = std::clamp((gully(x - 1.5f) - gully(x + 1.5f)) * 6.f, -0.35f, 0.35f);
        float texture = fbm(x / 10.f, y / 7.f, 3, 40 + i);
        Col rock =
            layer.tint * (0.9f + face + 0.25f * (texture - 0.5f) - std::min(below / 300.f, 0.2f));
        // The limit is row 60 for the first layer and 102 for the second. Only crests above it
        // carry snow, and higher crests carry more: a crest at row 40 is 20 rows above the limit
        // and gets 10 to 28 rows of snow.
        float snowline = layer.base - layer.amp * 0.6f;
        if (i < 2 && top < snowline) {
            float depth = (snowline - top) * (0.5f + 0.9f * noise(x / 12.f, below / 10.f, 60 + i));
            if (below < depth)
                rock = mix(rgb(240, 244, 255), rgb(150, 165, 210), clamp01(0.45f - face * 2.5f));
        }
        // Haze takes 24 percent of the sky colour for the farthest layer and none for the nearest.
        col = mix(rock, sky, (3 - i) * 0.08f);
    }
    return col;
}

Col starfield(float x, float y) {
    float neb = fbm(x / 80.f, y / 80.f, 5, 21);
    Col col = rgb(2, 2, 10) + rgb(90, 30, 120) * (smooth(0.45f, 0.8f, neb) * 0.7f) +
              rgb(20, 60, 120) * (smooth(0.5f, 0.9f, fbm(x / 50.f + 9, y / 50.f, 4, 5)) * 0.6f);
    // Whole pixel coordinates give all samples of one pixel the same hash, so a star fills its
    // pixel and is not averaged away. About 1.5 percent of the pixels pass the test below, with
    // brightness rising from nothing at the threshold.
    int cx = int(x), cy = int(y);
    float s = hash(cx, cy, 99);
    if (s > 0.985f) col = col + rgb(255, 250, 230) * ((s - 0.985f) / 0.015f);
    // The planet, lit from the upper left, with a ring in front.
    const float px = 205, py = 110, pr = 55;
    float dx = (x - px) / pr, dy = (y - py) / pr;
    float d2 = dx * dx + dy * dy;
    // Turns the point into the ring's tilted axes and stretches the short axis by 4.2, so the flat
    // ellipse becomes a circle and one radius test finds the ring. Positive ring_v is the lower
    // half on the screen, which passes before the planet.
    float ring_u = dx * 0.97f + dy * 0.24f, ring_v = (-dx * 0.24f + dy * 0.97f) * 4.2f;
    float ring_r = std::sqrt(ring_u * ring_u + ring_v * ring_v);
    bool ring = ring_r > 1.25f && ring_r < 1.9f;
    bool ring_front = ring && ring_v > 0;
    if (d2 < 1 && !ring_front) {
        // Recovers the depth of a unit sphere from the flat disc; (dx, dy, nz) is then the surface
        // normal, and light is its dot product with a direction of length about 1.
        float nz = std::sqrt(1 - d2);
        float light = clamp01(-dx * 0.6f - dy * 0.5f + nz * 0.62f);
        float band = std::sin(dy * 9 + fbm(dx * 3, dy * 8, 3, 2) * 3) * 0.5f + 0.5f;
        Col surface = mix(rgb(200, 120, 60), rgb(250, 210, 140), band);
        return surface * (0.05f + light * 1.1f);
    }
    // The rear half of the ring shows only outside the disc, since the planet has returned its own
    // colour inside it.
    if (ring && (ring_front || d2 >= 1)) {
        float stripes = 0.6f + 0.4f * std::sin(ring_r * 30);
        return mix(col, rgb(220, 200, 160) * stripes, 0.85f);
    }
    return col;
}

Col plasma(float x, float y) {
    float u = x / 40.f, v = y / 40.f;
    float p = std::sin(u * 1.3f) + std::sin(v * 1.1f + u * 0.4f) +
              std::sin(std::hypot(u - 4, v - 2.5f) * 1.7f) +
              std::sin(std::hypot(u - 1, v - 4) * 1.2f);
    // The four sines add up to -4..4, so t runs from -0.5 to 1.5 and h covers two full turns. That
    // needs no wrapping, since the colours are sines of h; their offsets of about a third of a
    // turn make red, green and blue peak one after the other.
    float t = p * 0.25f + 0.5f;
    float h = t * 2 * pi;
    return {0.5f + 0.5f * std::sin(h), 0.5f + 0.5f * std::sin(h + 2.1f),
            0.5f + 0.5f * std::sin(h + 4.2f)};
}

Col forest(float x, float y) {
    Col col = ramp({{0, rgb(120, 170, 220)}, {0.7f, rgb(230, 220, 170)}, {1, rgb(250, 230, 150)}},
                   y / 140);
    // Light shafts between the trees.
    col = col + rgb(255, 240, 170) * (0.15f * smooth(0.6f, 1.f, std::sin((x - y * 0.5f) / 18.f)));
    const int layers = 5;
    // Layers go from far to near and overwrite each other. Spacing grows from 14 to 44 pixels and
    // the ground line drops from row 120 to 190, which gives the perspective.
    for (int l = 0; l < layers; ++l) {
        float depth = float(l) / (layers - 1);  // 0 far, 1 near
        float spacing = 14 + depth * 30;
        float ground = 120 + depth * 70;
        float fog = 1 - depth;
        Col tint = mix(rgb(20, 70, 30), rgb(140, 170, 150), fog * 0.8f);
        if (y > ground - 4 + 6 * std::sin(x / 40.f + l))
            col = mix(rgb(60, 90, 30), tint, fog * 0.7f);
        int j0 = int(std::floor(x / spacing));
        // A tree stands between 0.2 and 0.8 of its cell and reaches at most 0.45 of a cell to each
        // side, so it can enter the next cell but no farther. Looking only at the pixel's own cell
        // would cut branches off at cell borders.
        for (int j = j0 - 1; j <= j0 + 1; ++j) {
            float cx = (j + 0.2f + 0.6f * hash(j, l, 3)) * spacing;
            float tree_h = (50 + 40 * hash(j, l, 4)) * (0.6f + depth * 0.6f);
            float top = ground - tree_h;
            if (y < top || y > ground) continue;
            float t = (y - top) / tree_h;
            // A sawtooth that restarts five times down the tree: each tier widens from 0.7 to full
            // width and then jumps back, on top of the steady widening with t.
            float tier = std::fmod(t * 5, 1.f);
            float half = spacing * 0.45f * (0.3f + 0.7f * t) * (0.7f + 0.3f * tier);
            if (std::fabs(x - cx) < half) {
                float shade = 0.75f + 0.35f * ((x - cx) / half < -0.2f ? 1.f : 0.4f);
                col = tint * shade;
            } else if (std::fabs(x - cx) < spacing * 0.05f + 1 && t > 0.9f) {
                col = mix(rgb(70, 40, 20), tint, fog * 0.6f);
            }
        }
    }
    return col;
}

Col city(float x, float y) {
    const float water = 160;
    // Takes its own coordinates so that the water can call it again with a mirrored, shifted
    // position.
    auto skyline = [&](float sx, float sy) -> Col {
        Col sky =
            ramp({{0, rgb(5, 5, 25)}, {0.7f, rgb(30, 25, 80)}, {1, rgb(120, 60, 100)}}, sy / water);
        float s = hash(int(sx), int(sy), 5);
        if (s > 0.993f && sy < 90) sky = rgb(230, 230, 255);
        float md = std::hypot(sx - 60, sy - 35);
        // The moon ends at row 49 and the tallest possible building starts at row 50, so returning
        // before the buildings are tested hides none of them.
        if (md < 14) return rgb(250, 250, 215) * (0.9f + 0.1f * noise(sx / 3, sy / 3, 8));
        sky = sky + rgb(200, 200, 160) * (0.35f * std::exp(-(md - 14) / 18));
        for (int layer = 0; layer < 2; ++layer) {
            float bw = layer == 0 ? 13.f : 22.f;
            // The building number seeds height, gaps and windows, so all pixels of one building
            // agree. A building's height is at most 85 in layer 0 and 110 in layer 1.
            int b = int(std::floor(sx / bw));
            float bh = (layer == 0 ? 40 : 25) + (layer == 0 ? 45 : 85) * hash(b, layer, 1);
            if (layer == 1 && hash(b, 7, 2) < 0.25f) continue;  // gaps in the front row
            float top = water - bh;
            float lx = sx - b * bw;
            if (sy >= top && lx > 1 && lx < bw - 1) {
                Col wall = layer == 0 ? rgb(25, 22, 45) : rgb(12, 10, 22);
                // Windows repeat every 4 columns and 5 rows, and fill the first 2 by 2.5 pixels of
                // each step. The margins tested below also keep both remainders from being
                // negative.
                float wx = std::fmod(lx - 2, 4.f), wy = std::fmod(sy - top - 3, 5.f);
                if (wx < 2 && wy < 2.5f && lx > 3 && lx < bw - 3 && sy > top + 3) {
                    // One hash per window lights it as a whole: about 45 percent are on, and about
                    // 10 percent of all windows are the paler kind.
                    int wi = int((lx - 2) / 4), wj = int((sy - top - 3) / 5);
                    float on = hash(b * 31 + wi, wj, 9 + layer);
                    if (on > 0.55f)
                        return on > 0.9f ? rgb(255, 255, 200)
                                         : rgb(250, 200, 80) * (layer ? 1.f : 0.8f);
                }
                if (layer == 1 && hash(b, 3, 3) > 0.7f && sy < top + 6 && lx > bw / 2 - 1 &&
                    lx < bw / 2 + 1) {
                    return rgb(255, 40, 40);  // an aircraft light on the roof
                }
                return wall;
            }
        }
        return sky;
    };
    if (y < water) return skyline(x, y);
    // The sideways shift is zero at the shore and grows to about 3 pixels at the bottom, so the
    // reflection joins the buildings without a break.
    float ripple = std::sin(y * 1.7f + noise(x / 9, y / 2, 4) * 6) * (y - water) * 0.08f;
    // Row 160 mirrors row 159 and the bottom of the picture mirrors about row 119, so only the
    // lower 40 rows of the city are reflected, without moon or stars.
    Col refl = skyline(x + ripple, 2 * water - y - 1);
    return refl * 0.55f + rgb(5, 10, 30) * 0.45f;
}

Col flowers(float x, float y) {
    float grass = fbm(x / 6.f, y / 30.f, 4, 13);
    Col col = mix(rgb(20, 60, 20), rgb(110, 170, 60), grass * 0.6f + y / 400.f);
    const float cell = 36;
    int gx = int(std::floor(x / cell)), gy = int(std::floor(y / cell));
    const Col petals[] = {rgb(230, 40, 60),  rgb(250, 140, 200), rgb(255, 255, 255),
                          rgb(140, 80, 220), rgb(255, 150, 30),  rgb(250, 240, 80)};
    float best = 1e9f;
    // Each 36-pixel cell holds one flower. Its centre stays within the cell and its radius is at
    // most 19, so the eight neighbouring cells are all that can reach this pixel.
    for (int j = gy - 1; j <= gy + 1; ++j) {
        for (int i = gx - 1; i <= gx + 1; ++i) {
            float cx = (i + 0.15f + 0.7f * hash(i, j, 1)) * cell;
            float cy = (j + 0.15f + 0.7f * hash(i, j, 2)) * cell;
            float r = 11 + 8 * hash(i, j, 3);
            float dx = x - cx, dy = y - cy;
            float d = std::hypot(dx, dy);
            // Where flowers overlap, the one with the nearest centre wins, whatever the loop
            // order. best changes only when a heart or petal really covers the pixel, so another
            // flower can show through the gap between two petals.
            if (d > r || d > best) continue;
            float a = std::atan2(dy, dx) + hash(i, j, 4) * 6.28f;
            int n = 5 + int(hash(i, j, 5) * 3);
            // The absolute cosine peaks n times per turn and so gives n petals. It also has the
            // same value at both ends of the range of atan2, so no seam appears. The result never
            // drops below 0.45, which leaves the heart at 0.28 whole.
            float petal = 0.45f + 0.55f * std::fabs(std::cos(a * n * 0.5f));
            if (d < r * 0.28f) {
                best = d;
                col = mix(rgb(255, 220, 40), rgb(170, 90, 10), d / (r * 0.28f));
            } else if (d < r * petal) {
                best = d;
                // The 6 is the number of colours in petals and must change with it.
                Col pc = petals[hash_u(i, j, 6) % 6];
                col = pc * (0.65f + 0.35f * (1 - d / (r * petal)) + 0.1f);
            }
        }
    }
    return col;
}

Col desert(float x, float y) {
    const float horizon = 92;
    Col col = ramp({{0, rgb(60, 110, 200)}, {0.8f, rgb(170, 200, 230)}, {1, rgb(250, 225, 180)}},
                   y / horizon);
    float sd = std::hypot(x - 250, y - 40);
    // The sun ends at row 53 and no dune crest can rise above row 72, so this early return cuts
    // into no dune.
    if (sd < 13) return rgb(255, 255, 220);
    col = col + rgb(255, 230, 160) * (0.5f * std::exp(-(sd - 13) / 25));
    // Dune crests from back to front; each dune is lit on its left flank.
    for (int i = 0; i < 5; ++i) {
        float base = horizon + i * 24;
        float phase = i * 1.9f;
        float crest = base - 14 * (0.5f + 0.5f * std::sin(x / (55 + i * 10) + phase)) -
                      6 * fbm(x / 40.f, i * 3.f, 3, i);
        if (y >= crest) {
            // This is the slope of the sine that shapes the crest. Where it is positive the crest
            // climbs to the right, which makes it the left flank, and lit rises to 1; on the other
            // side it falls to 0.1.
            float slope = std::cos(x / (55 + i * 10) + phase);
            float lit = clamp01(0.55f + 0.45f * slope);
            Col sand = mix(rgb(150, 80, 40), rgb(250, 200, 120), lit);
            float ripple = 0.92f + 0.08f * std::sin((y - crest) * 2.2f + x * 0.15f);
            float haze = 1 - i / 6.f;
            col = mix(sand * ripple, rgb(240, 210, 170), haze * 0.35f);
        }
    }
    return col;
}

Col aurora(float x, float y) {
    Col col = ramp({{0, rgb(2, 4, 20)}, {1, rgb(10, 30, 60)}}, y / 200);
    if (hash(int(x), int(y), 17) > 0.992f) col = rgb(230, 240, 255);
    for (int band = 0; band < 3; ++band) {
        float centre = 55 + band * 22 + 25 * std::sin(x / (60 + band * 25) + band * 2) +
                       12 * fbm(x / 40.f, band * 5.f, 3, band);
        float dist = y - centre;
        // Rows above the centre fade slowly and rows below it fast: 15 pixels away, 78 percent is
        // left above but only 2 percent below. That gives the curtain its sharp lower hem.
        float curtain = std::exp(-dist * dist / (dist < 0 ? 900.f : 60.f));
        // The noise varies with x alone within a band, so the streaks stand upright.
        float rays = 0.5f + 0.5f * fbm(x / 4.f, band * 3.f, 3, 50 + band);
        Col tint = band == 1 ? rgb(150, 60, 200) : rgb(60, 255, 140);
        col = col + tint * (curtain * rays * (band == 1 ? 0.5f : 0.85f));
    }
    float hill = 165 - 25 * fbm(x / 70.f, 1.f, 4, 33);
    if (y > hill) {
        float snow = 0.25f + 0.15f * fbm(x / 10.f, y / 10.f, 3, 2);
        col = rgb(80, 140, 140) * snow + rgb(10, 20, 40);
    }
    // A small cabin with a lit window, standing on the hill.
    const float ground = 165 - 25 * fbm(72 / 70.f, 1.f, 4, 33) + 2;
    if (x > 62 && x < 82 && y > ground - 12 && y < ground) {
        col = (x > 66 && x < 71 && y > ground - 9 && y < ground - 4) ? rgb(255, 210, 90)
                                                                     : rgb(30, 20, 16);
    } else if (y > ground - 20 && y <= ground - 12 &&
               std::fabs(x - 72) < 13 - (ground - 12 - y) * 1.5f) {
        col = rgb(200, 210, 230) * 0.6f;  // snow on the roof
    } else if (x > 76 && x < 79 && y > ground - 24 && y <= ground - 16) {
        // Tested after the roof, so the roof covers the chimney's lower right up to its slope.
        col = rgb(40, 30, 28);
    }
    return col;
}

// A small ray tracer: marble and glossy balls on a chequered floor.
Col still_life(float px, float py) {
    struct Vec {
        float x, y, z;
    };
    auto add = [](Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y, a.z + b.z}; };
    auto sub = [](Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto mul = [](Vec a, float k) { return Vec{a.x * k, a.y * k, a.z * k}; };
    auto dot = [](Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto norm = [&](Vec a) { return mul(a, 1 / std::sqrt(dot(a, a))); };
    struct Ball {
        Vec c;
        float r;
        int kind;  // 0 marble, 1 gold, 2 red gloss
    };
    // Each centre is as high as the radius, so the balls rest on the floor plane y = 0.
    const Ball balls[] = {
        {{-1.3f, 1, 6}, 1, 0}, {{1.1f, 0.75f, 5}, 0.75f, 1}, {{0.1f, 0.5f, 3.8f}, 0.5f, 2}};
    const Vec light = norm({-0.6f, 1, -0.5f});
    // Needs std::function because the lambda calls itself. d must have length 1: the ball test
    // leaves out the factor that would correct for other lengths. bounce ends the recursion after
    // two reflections.
    std::function<Col(Vec, Vec, int)> trace = [&](Vec o, Vec d, int bounce) -> Col {
        float best = 1e9f;
        int hit = -1;
        for (int i = 0; i < 3; ++i) {
            Vec oc = sub(o, balls[i].c);
            float b = dot(oc, d), c = dot(oc, oc) - balls[i].r * balls[i].r;
            float disc = b * b - c;
            if (disc > 0) {
                // Takes the nearer crossing. A ball of radius 1 centred 5 ahead gives b = -5, c =
                // 24, disc = 1 and t = 4. The small lower limit keeps a reflected ray from hitting
                // the surface it starts on.
                float t = -b - std::sqrt(disc);
                if (t > 1e-3f && t < best) best = t, hit = i;
            }
        }
        // Distance to the floor; a ray that is level or rising gets 1e9, which the next test reads
        // as no floor.
        float tp = d.y < 0 ? -o.y / d.y : 1e9f;
        if (hit < 0 && tp > 1e8f) {
            return ramp({{0, rgb(230, 200, 160)}, {1, rgb(90, 50, 70)}}, clamp01(d.y * 2.5f));
        }
        // The light is a direction and not a point, so any ball ahead along it casts a shadow and
        // the nearest one need not be found.
        auto shadowed = [&](Vec p) {
            for (const Ball& b : balls) {
                Vec oc = sub(p, b.c);
                float bb = dot(oc, light), c = dot(oc, oc) - b.r * b.r;
                if (bb * bb - c > 0 && -bb - std::sqrt(bb * bb - c) > 1e-3f) return true;
            }
            return false;
        };
        if (hit < 0 || tp < best) {
            Vec p = add(o, mul(d, tp));
            // The tile is dark when the two cell numbers add up to an odd number; the bit test
            // works for negative cells too.
            bool dark = (int(std::floor(p.x)) + int(std::floor(p.z))) & 1;
            Col floor = dark ? rgb(30, 25, 40) : rgb(235, 225, 205);
            float l = shadowed(p) ? 0.35f : 1.f;
            float fade = std::exp(-tp / 30);
            // The floor's normal points straight up, so its dot product with the light is just
            // light.y. The constant 0.3 keeps shadows from going black.
            Col c = floor * (0.3f + 0.7f * l * light.y);
            if (bounce < 2) c = mix(c, trace(p, Vec{d.x, -d.y, d.z}, bounce + 1), 0.18f);
            return mix(rgb(120, 80, 90), c, fade);
        }
        const Ball& b = balls[hit];
        Vec p = add(o, mul(d, best));
        Vec n = norm(sub(p, b.c));
        float diff = std::max(0.f, dot(n, light)) * (shadowed(p) ? 0.3f : 1.f);
        // Mirrors d about the unit normal and keeps its length at 1, as the recursive call
        // requires.
        Vec refl = sub(d, mul(n, 2 * dot(d, n)));
        float spec = std::pow(std::max(0.f, dot(refl, light)), 40.f);
        Col base;
        float gloss = 0.2f;
        if (b.kind == 0) {
            float m = std::sin(p.x * 6 + p.y * 3 + fbm(p.x * 3 + 10, p.y * 3 + p.z, 5, 4) * 9);
            base = mix(rgb(60, 90, 110), rgb(240, 240, 235), 0.5f + 0.5f * m);
        } else if (b.kind == 1) {
            base = rgb(250, 200, 60);
            gloss = 0.45f;
        } else {
            base = rgb(200, 20, 40);
            gloss = 0.3f;
        }
        Col c = base * (0.15f + 0.85f * diff) + rgb(255, 255, 240) * spec;
        if (bounce < 2) c = mix(c, trace(p, refl, bounce + 1), gloss);
        return c;
    };
    Vec eye{0, 1.6f, -1.5f};
    // Rows count downward, hence the minus sign; the 0.25 tilts the view toward the floor.
    // Normalising is needed for trace.
    Vec dir = norm({(px - width / 2.f) / 200.f, -(py - height / 2.f) / 200.f - 0.25f, 1});
    return trace(eye, dir, 0);
}

Col lighthouse(float x, float y) {
    const float horizon = 130;
    Col col = ramp({{0, rgb(20, 20, 70)},
                    {0.55f, rgb(110, 60, 120)},
                    {0.85f, rgb(240, 130, 80)},
                    {1, rgb(255, 200, 110)}},
                   y / horizon);
    if (hash(int(x), int(y), 23) > 0.995f && y < 60) col = rgb(240, 240, 255);
    const float lamp_x = 232, lamp_y = 46;
    // The beam sweeps to the left, brightest near the lamp.
    float bx = lamp_x - x, by = y - lamp_y;
    if (bx > 0) {
        // Distance from the beam's axis in units of its half width. At 100 pixels from the lamp
        // the axis is 18 rows lower and the half width has grown from 4 to 20.
        float spread = std::fabs(by - bx * 0.18f) / (4 + bx * 0.16f);
        col = col +
              rgb(255, 240, 170) * (std::exp(-spread * spread * 2) * std::exp(-bx / 260) * 0.8f);
    }
    float glow = std::hypot(x - lamp_x, y - lamp_y);
    col = col + rgb(255, 230, 140) * std::exp(-glow / 9) * 1.2f;
    if (y > horizon) {
        float depth = (y - horizon) / (height - horizon);
        // Replaces the colour, so beam and glow are not seen on the water.
        col = mix(rgb(90, 60, 100), rgb(10, 15, 40), depth);
        float w = noise(x / 7, (y - horizon) * 1.2f, 3);
        col = col + rgb(255, 170, 90) * (smooth(0.65f, 0.85f, w) * 0.5f * (1 - depth));
    }
    // The cliff on the right and the tower on it.
    float cliff = 150 - 30 * smooth(170, 215, x) + 14 * fbm(x / 25.f, 2, 4, 8);
    // Returning before the tower is tested lets the rock hide the tower's foot.
    if (x > 150 && y > cliff) {
        Col rock = rgb(40, 30, 35) * (0.6f + 0.6f * fbm(x / 6.f, y / 6.f, 4, 12));
        return y < cliff + 3 ? rgb(40, 70, 30) : rock;
    }
    float tower_top = 52, tower_bot = 128;
    if (y > tower_top && y < tower_bot) {
        float t = (y - tower_top) / (tower_bot - tower_top);
        float half = 6 + 5 * t;
        if (std::fabs(x - lamp_x) < half) {
            // Bands are 12 rows high, counted from the top, which is red.
            bool red = int((y - tower_top) / 12) % 2 == 0;
            float shade = 0.55f + 0.45f * clamp01((lamp_x - x) / half * 0.5f + 0.7f);
            return (red ? rgb(200, 40, 40) : rgb(235, 230, 220)) * shade;
        }
    }
    if (y >= 38 && y <= tower_top && std::fabs(x - lamp_x) < 5) return rgb(255, 250, 200);
    // The cap widens from 1 pixel each side at row 32 toward 7 at row 38, where the lamp room
    // begins.
    if (y >= 32 && y < 38 && std::fabs(x - lamp_x) < 7 - (38 - y)) return rgb(30, 20, 25);
    return col;
}

using Scene = Col (*)(float, float);
// The position here is the number in the file name, so inserting or reordering scenes renames
// pictures.
const Scene scenes[] = {sunset,  mountains, starfield, plasma,     forest,    city,
                        flowers, desert,    aurora,    still_life, lighthouse};

std::vector<std::uint8_t> render(Scene scene) {
    constexpr int ss = 3;  // samples per pixel along each axis
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Col sum;
            // Nine samples at 1/6, 1/2 and 5/6 of the pixel along each axis smooth the edges. They
            // are averaged before clamping, so an overbright sample still counts in full.
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i)
                    sum = sum + scene(x + (i + 0.5f) / ss, y + (j + 0.5f) / ss);
            sum = sum * (1.f / (ss * ss));
            std::uint8_t* p = rgba.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
            // Clamping first keeps the rounded value within 0..255, so the cast to a byte loses
            // nothing.
            p[0] = std::uint8_t(std::lround(clamp01(sum.r) * 255));
            p[1] = std::uint8_t(std::lround(clamp01(sum.g) * 255));
            p[2] = std::uint8_t(std::lround(clamp01(sum.b) * 255));
            p[3] = 255;
        }
    }
    return rgba;
}

}  // namespace

const ToolCli cli = {"picgen",
                     "usage: picgen OUTDIR\n"
                     "  writes the demo pictures talvir0.pcx ... talvir10.pcx\n"};

int main(int argc, char** argv) {
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc != 2) return tool_usage_error(cli, "needs one output directory");
    const std::string dir = argv[1];
    // Every palette holds black, a white and the light yellow of the sticky note: the caption
    // takes the brightest and darkest entries, the note the most yellow one. Black becomes
    // entry 0, below where the caption's scan may start, so a deep violet stays up there too.
    const std::vector<Rgb8> fixed = {{0, 0, 0}, {24, 20, 40}, {252, 252, 252}, {252, 252, 80}};
    for (int i = 0; i < int(sizeof scenes / sizeof scenes[0]); ++i) {
        std::vector<std::uint8_t> rgba = render(scenes[i]);
        PcxImage image;
        std::string error;
        if (!quantize_rgba(rgba.data(), width, height, fixed, 0.8f, &image, &error)) {
            std::fprintf(stderr, "picgen: %s\n", error.c_str());
            return 1;
        }
        std::string path = dir + "/talvir" + std::to_string(i) + ".pcx";
        // The first failure ends the run with status 1; pictures written before it stay in the
        // directory.
        if (!write_file(path, pcx_encode(image))) {
            std::fprintf(stderr, "picgen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
