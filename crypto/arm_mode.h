// arm_mode.h - the instruction set of the 32-bit ARM assembly in inline asm.
//
// Internal to the library.  PELIX_ARM_MODE goes between a function's .type
// line and its label: it selects the state the C++ around it is compiled
// for (Thumb-2 or ARM), and in Thumb state marks the label as a Thumb
// function so that calls and returns switch state correctly.  The assembly
// is written in unified syntax, valid in both states.
#ifndef PELIX_CRYPTO_ARM_MODE_H
#define PELIX_CRYPTO_ARM_MODE_H

#if defined(__thumb__)
#define PELIX_ARM_MODE ".thumb\n\t.thumb_func\n"
#else
#define PELIX_ARM_MODE ".arm\n"
#endif

#endif
