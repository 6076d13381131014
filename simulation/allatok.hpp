// Lambs and wolves, their herds, and one tick of the chase.
#ifndef ALLATOK_HPP
#define ALLATOK_HPP

#include "vektor.hpp"

#include <vector>

// A lamb: a white 5 x 5 square that flees the nearest wolf.
class barany {
    vektor hely;

public:
    bool el_e;

    // Placed at random, and drawn.
    barany();
    // Placed at hely, and drawn.
    explicit barany(vektor hely);
    // Draws the lamb's square on the window.
    void rajzol();
    // The vector from honnan (a wolf) to this lamb.
    vektor tavolsag(vektor honnan) const;
    // The lamb dies; it is never moved or drawn again.
    void meghal();
    // One step away from the nearest wolf, wrapping round the field's edges.
    void menekul();
};

// A wolf: a red 5 x 5 square that chases the nearest living lamb.
class farkas {
    vektor hely;

public:
    // Placed at random, and drawn.
    farkas();
    // Placed at hely, and drawn.
    explicit farkas(vektor hely);
    // Draws the wolf's square on the window.
    void rajzol();
    // The vector from this wolf to honnan (a lamb).
    vektor tavolsag(vektor honnan) const;
    // One step towards the nearest living lamb, killing it from closer than 3 pixels.
    void uldoz();
};

// Every lamb ever created, living and dead, in creation order.
extern std::vector<barany> baranyok;
// Every wolf, in creation order.
extern std::vector<farkas> farkasok;

// One tick: clears the field, moves every wolf, then every living lamb.
// False when no lamb was alive; the frame is then not worth showing.
bool lepes();

#endif
