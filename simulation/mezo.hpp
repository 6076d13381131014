// The field, its herds, the speeds of its animals and the pace of the run.
#ifndef MEZO_HPP
#define MEZO_HPP

const unsigned int X = 500;  // width of the field and of the window, pixels
const unsigned int Y = 500;  // height of the field and of the window, pixels

const int nBarany = 49;  // lambs at the start of a run
const int nFarkas = 19;  // wolves at the start of a run

const float vFarkas = 3.0f;  // a wolf's own stride, pixels per tick
const float vBarany = 3.2f;  // a lamb's own stride, pixels per tick

const int lepesIdo = 40;  // milliseconds from one tick to the next

#endif
