// The field and the speeds of its animals.
#ifndef MEZO_HPP
#define MEZO_HPP

const unsigned int X = 500;  // width of the field and of the window, pixels
const unsigned int Y = 500;  // height of the field and of the window, pixels

const float vFarkas = 3.0f;  // a wolf's own stride, pixels per tick
const float vBarany = 3.2f;  // a lamb's own stride, pixels per tick

#endif
