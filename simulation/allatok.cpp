#include "allatok.hpp"
#include "mezo.hpp"

#include "genv/graphics.hpp"

using namespace genv;

std::vector<barany> baranyok;
std::vector<farkas> farkasok;

namespace {

// Larger than any squared distance on the field: the first candidate is always taken.
const float kezdoTav = 9999999.0f;

// The unit vector of mozg. Animals on the same point have no direction between
// them: the step then adds no stride of its own (only the herd's momentum), and
// no direction is passed on, so positions and momentum stay finite.
vektor irany(const vektor& mozg)
{
    float h = mozg.hossz();
    if (h == 0.0f) return {0.0f, 0.0f};
    return mozg / h;
}

}  // namespace

barany::barany() : el_e(true)
{
    hely.random();
    rajzol();
}

barany::barany(vektor hely) : hely(hely), el_e(true)
{
    rajzol();
}

void barany::rajzol()
{
    gout << move_to(unsigned(hely.x), unsigned(hely.y)) << color(255, 255, 255) << box(5, 5);
}

vektor barany::tavolsag(vektor honnan) const { return hely - honnan; }

void barany::meghal() { el_e = false; }

void barany::menekul()
{
    static vektor emozg = {0.0f, 0.0f};
    float minTav = kezdoTav;
    const farkas* mitol = nullptr;
    for (const farkas& f : farkasok) {
        float tav = f.tavolsag(hely).hosszNegyzet();
        if (minTav > tav) {
            minTav = tav;
            mitol = &f;
        }
    }
    if (!mitol) return;
    vektor mozg = mitol->tavolsag(hely);
    vektor u = irany(mozg);
    hely += u * vBarany + emozg;
    emozg = u * 2.0f;
    // Wrap round the edges: at most one correction per axis and step.
    if (hely.x < 0) hely.x += 500.0f; else if (hely.x > 495) hely.x -= 495.0f;
    if (hely.y < 0) hely.y += 500.0f; else if (hely.y > 495) hely.y -= 495.0f;
    rajzol();
}

farkas::farkas()
{
    hely.random();
    rajzol();
}

farkas::farkas(vektor hely) : hely(hely)
{
    rajzol();
}

void farkas::rajzol()
{
    gout << move_to(unsigned(hely.x), unsigned(hely.y)) << color(255, 50, 50) << box(5, 5);
}

vektor farkas::tavolsag(vektor honnan) const { return honnan - hely; }

void farkas::uldoz()
{
    static vektor emozg = {0.0f, 0.0f};
    float minTav = kezdoTav;
    barany* mit = nullptr;
    for (barany& b : baranyok) {
        if (!b.el_e) continue;
        float tav = b.tavolsag(hely).hosszNegyzet();
        if (minTav > tav) {
            minTav = tav;
            mit = &b;
        }
    }
    // Only when another wolf of this tick took the last lamb: this wolf stands still.
    if (!mit) return;
    vektor mozg = mit->tavolsag(hely);
    vektor u = irany(mozg);
    hely += u * vFarkas + emozg;
    emozg = u * 2.0f;
    if (mozg.hossz() < 3.0f) mit->meghal();
    if (hely.x < 0) hely.x = 0.0f; else if (hely.x > 495) hely.x = 495.0f;
    if (hely.y < 0) hely.y = 0.0f; else if (hely.y > 495) hely.y = 495.0f;
    rajzol();
}

bool lepes()
{
    gout << color(0, 0, 0) << move_to(0, 0) << box(X, Y);
    for (farkas& f : farkasok) f.uldoz();
    bool elfogytak = true;
    for (barany& b : baranyok) {
        if (!b.el_e) continue;
        elfogytak = false;
        b.menekul();
    }
    return !elfogytak;
}
