# A small game-like ELF with one VU1 microcode overlay, laid out the way the
# PS2 toolchain lays out DVP overlays: the microcode lives in the program's
# address space (.vutext), the overlay table (.DVP.ovlytab) names its load
# address and its VU1 address, and .DVP.overlay.* gives its length.
# The words are VU1 instruction pairs: lower word first, then upper word.

    .set noreorder
    .text
    .globl _start
_start:
    jr $ra
    nop

    .section .vutext, "a"
    .balign 16
    .globl vu_microcode
vu_microcode:
    .word 0x40000003, 0x000002ff   # B main            | NOP
    .word 0x8000033c, 0x000002ff   # NOP               | NOP
    .word 0x40000010, 0x000002ff   # B second          | NOP
    .word 0x8000033c, 0x000002ff   # NOP               | NOP
    # main: transform one vertex and kick a packet
    .word 0x10010001, 0x000002ff   # IADDIU VI01, VI00, 1
    .word 0x01e10800, 0x000002ff   # LQ.xyzw VF01, 0(VI01)
    .word 0x01e20801, 0x000002ff   # LQ.xyzw VF02, 1(VI01)
    .word 0x80000030, 0x01e208ea   #                   | MUL.xyzw VF03, VF01, VF02
    .word 0x806203bc, 0x01e11928   # DIV Q, VF00w, VF02x | ADD.xyzw VF04, VF03, VF01
    .word 0x800003bf, 0x000002ff   # WAITQ
    .word 0x80000030, 0x01e0215c   #                   | MULq.xyzw VF05, VF04, Q
    .word 0x03e12803, 0x000002ff   # SQ.xyzw VF05, 3(VI01)
    .word 0x10020008, 0x000002ff   # IADDIU VI02, VI00, 8
    .word 0x12021001, 0x000002ff   # loop: ISUBIU VI02, VI02, 1
    .word 0x520207fe, 0x000002ff   # IBNE VI02, VI00, loop
    .word 0x80000030, 0x01e531a8   #                   | ADD.xyzw VF06, VF06, VF05
    .word 0x800006fc, 0x000002ff   # XGKICK VI00
    .word 0x8000033c, 0x400002ff   # NOP               | NOP (E bit)
    .word 0x8000033c, 0x000002ff   # NOP               | NOP
    # second: an elementary function and a status-flag read
    .word 0x80000ffe, 0x000002ff   # EEXP P, VF01x
    .word 0x800007bf, 0x000002ff   # WAITP
    .word 0x8107067c, 0x000002ff   # MFP.x VF07, P
    .word 0x2c030003, 0x000002ff   # FSAND VI03, 0x3
    .word 0x8000033c, 0x400002ff   # NOP               | NOP (E bit)
    .word 0x8000033c, 0x000002ff   # NOP               | NOP
vu_microcode_end:

    # One row: (unused, load address, VU1 byte address).
    .section .DVP.ovlytab, ""
    .word 0, vu_microcode, 0

    # The overlay's length is this section's size.
    .section .DVP.overlay.example, ""
    .space vu_microcode_end - vu_microcode
