/*
 * Defines the opaque black and white constants declared as static members.
 */
#include "ofColor.h"

const ofColor ofColor::black{0, 0, 0, 255};
const ofColor ofColor::white{255, 255, 255, 255};
