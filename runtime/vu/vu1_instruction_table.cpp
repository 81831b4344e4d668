// The VU instruction table: every upper and lower operation is listed once,
// with its encoding, operands, latency and unit; identification and decoding
// read these rows.

#include "runtime/vu/vu1_instruction_table.h"

#include <array>
#include <cstddef>

namespace vu1 {
namespace {

using Vu1Native::Pipeline;
using P = Pipeline;

// Pairs an operation with its description. The op field lets the compile-time checks below prove
// that row i describes operation i, and it is the value buildLookup stores for each code the row
// claims.
struct UpperRow {
    UpperOp op;
    UpperInfo info;
};

// A row's code only has meaning together with its space. The same number, such as 0x00, names
// ADDbc in UpperOpcode and ADDAbc in UpperIndex.
constexpr Space UO = Space::UpperOpcode;
constexpr Space UI = Space::UpperIndex;
using S = UpperShape;

// Rows must follow UpperOp order, one per enumerator, ending with Reserved; the static_asserts
// enforce this. Fields follow UpperInfo: name, space, first code, count of consecutive codes,
// shape, writesAcc, readsAcc. A count of 4 claims one code per broadcast lane, so MADDbc at 0x08
// fills opcodes 0x08 to 0x0B. Index code 0x2B has no row and identifies as Reserved. The Reserved
// row uses Space::None, so it enters no lookup and serves only as the fallback description.
constexpr UpperRow kUpperRows[] = {
    {UpperOp::ADDbc, {"ADDbc", UO, 0x00, 4, S::Broadcast, false, false}},
    {UpperOp::SUBbc, {"SUBbc", UO, 0x04, 4, S::Broadcast, false, false}},
    {UpperOp::MADDbc, {"MADDbc", UO, 0x08, 4, S::Broadcast, false, true}},
    {UpperOp::MSUBbc, {"MSUBbc", UO, 0x0C, 4, S::Broadcast, false, true}},
    {UpperOp::MAXbc, {"MAXbc", UO, 0x10, 4, S::Broadcast, false, false}},
    {UpperOp::MINIbc, {"MINIbc", UO, 0x14, 4, S::Broadcast, false, false}},
    {UpperOp::MULbc, {"MULbc", UO, 0x18, 4, S::Broadcast, false, false}},
    {UpperOp::MULq, {"MULq", UO, 0x1C, 1, S::Scalar, false, false}},
    {UpperOp::MAXi, {"MAXi", UO, 0x1D, 1, S::Scalar, false, false}},
    {UpperOp::MULi, {"MULi", UO, 0x1E, 1, S::Scalar, false, false}},
    {UpperOp::MINIi, {"MINIi", UO, 0x1F, 1, S::Scalar, false, false}},
    {UpperOp::ADDq, {"ADDq", UO, 0x20, 1, S::Scalar, false, false}},
    {UpperOp::MADDq, {"MADDq", UO, 0x21, 1, S::Scalar, false, true}},
    {UpperOp::ADDi, {"ADDi", UO, 0x22, 1, S::Scalar, false, false}},
    {UpperOp::MADDi, {"MADDi", UO, 0x23, 1, S::Scalar, false, true}},
    {UpperOp::SUBq, {"SUBq", UO, 0x24, 1, S::Scalar, false, false}},
    {UpperOp::MSUBq, {"MSUBq", UO, 0x25, 1, S::Scalar, false, true}},
    {UpperOp::SUBi, {"SUBi", UO, 0x26, 1, S::Scalar, false, false}},
    {UpperOp::MSUBi, {"MSUBi", UO, 0x27, 1, S::Scalar, false, true}},
    {UpperOp::ADD, {"ADD", UO, 0x28, 1, S::Vector, false, false}},
    {UpperOp::MADD, {"MADD", UO, 0x29, 1, S::Vector, false, true}},
    {UpperOp::MUL, {"MUL", UO, 0x2A, 1, S::Vector, false, false}},
    {UpperOp::MAX, {"MAX", UO, 0x2B, 1, S::Vector, false, false}},
    {UpperOp::SUB, {"SUB", UO, 0x2C, 1, S::Vector, false, false}},
    {UpperOp::MSUB, {"MSUB", UO, 0x2D, 1, S::Vector, false, true}},
    {UpperOp::OPMSUB, {"OPMSUB", UO, 0x2E, 1, S::Outer, false, true}},
    {UpperOp::MINI, {"MINI", UO, 0x2F, 1, S::Vector, false, false}},
    {UpperOp::ADDAbc, {"ADDAbc", UI, 0x00, 4, S::Broadcast, true, false}},
    {UpperOp::SUBAbc, {"SUBAbc", UI, 0x04, 4, S::Broadcast, true, false}},
    {UpperOp::MADDAbc, {"MADDAbc", UI, 0x08, 4, S::Broadcast, true, true}},
    {UpperOp::MSUBAbc, {"MSUBAbc", UI, 0x0C, 4, S::Broadcast, true, true}},
    {UpperOp::ITOF0, {"ITOF0", UI, 0x10, 1, S::Convert, false, false}},
    {UpperOp::ITOF4, {"ITOF4", UI, 0x11, 1, S::Convert, false, false}},
    {UpperOp::ITOF12, {"ITOF12", UI, 0x12, 1, S::Convert, false, false}},
    {UpperOp::ITOF15, {"ITOF15", UI, 0x13, 1, S::Convert, false, false}},
    {UpperOp::FTOI0, {"FTOI0", UI, 0x14, 1, S::Convert, false, false}},
    {UpperOp::FTOI4, {"FTOI4", UI, 0x15, 1, S::Convert, false, false}},
    {UpperOp::FTOI12, {"FTOI12", UI, 0x16, 1, S::Convert, false, false}},
    {UpperOp::FTOI15, {"FTOI15", UI, 0x17, 1, S::Convert, false, false}},
    {UpperOp::MULAbc, {"MULAbc", UI, 0x18, 4, S::Broadcast, true, false}},
    {UpperOp::MULAq, {"MULAq", UI, 0x1C, 1, S::Scalar, true, false}},
    {UpperOp::ABS, {"ABS", UI, 0x1D, 1, S::Convert, false, false}},
    {UpperOp::MULAi, {"MULAi", UI, 0x1E, 1, S::Scalar, true, false}},
    {UpperOp::CLIP, {"CLIP", UI, 0x1F, 1, S::Clip, false, false}},
    {UpperOp::ADDAq, {"ADDAq", UI, 0x20, 1, S::Scalar, true, false}},
    {UpperOp::MADDAq, {"MADDAq", UI, 0x21, 1, S::Scalar, true, true}},
    {UpperOp::ADDAi, {"ADDAi", UI, 0x22, 1, S::Scalar, true, false}},
    {UpperOp::MADDAi, {"MADDAi", UI, 0x23, 1, S::Scalar, true, true}},
    {UpperOp::SUBAq, {"SUBAq", UI, 0x24, 1, S::Scalar, true, false}},
    {UpperOp::MSUBAq, {"MSUBAq", UI, 0x25, 1, S::Scalar, true, true}},
    {UpperOp::SUBAi, {"SUBAi", UI, 0x26, 1, S::Scalar, true, false}},
    {UpperOp::MSUBAi, {"MSUBAi", UI, 0x27, 1, S::Scalar, true, true}},
    {UpperOp::ADDA, {"ADDA", UI, 0x28, 1, S::Vector, true, false}},
    {UpperOp::MADDA, {"MADDA", UI, 0x29, 1, S::Vector, true, true}},
    {UpperOp::MULA, {"MULA", UI, 0x2A, 1, S::Vector, true, false}},
    {UpperOp::SUBA, {"SUBA", UI, 0x2C, 1, S::Vector, true, false}},
    {UpperOp::MSUBA, {"MSUBA", UI, 0x2D, 1, S::Vector, true, true}},
    {UpperOp::OPMULA, {"OPMULA", UI, 0x2E, 1, S::Outer, true, false}},
    // Index 0x30 is a second encoding of NOP.
    {UpperOp::NOP, {"NOP", UI, 0x2F, 2, S::None, false, false}},
    {UpperOp::Reserved, {"reserved", Space::None, 0, 0, S::None, false, false}},
};

// Same pairing for lower operations. LowerInfo has no count member, so buildLookup gives every
// lower row exactly one code.
struct LowerRow {
    LowerOp op;
    LowerInfo info;
};

// Lower codes fill three separate lookups: LO rows run from 0x00 to 0x2F, LF rows from 0x30 to
// 0x35 and LX rows from 0x30 to 0x7E. The same number can therefore name different operations, for
// example 0x30 is IADD as a function and MOVE as an index.
constexpr Space LO = Space::LowerOpcode;
constexpr Space LF = Space::LowerFunction;
// The lower rows, like the upper ones, must follow enum order and end with Reserved. Reserved uses
// Space::None and Pipeline::None, so it is never reachable through a lookup.
constexpr Space LX = Space::LowerIndex;
using F = VfField;
using V = ViField;

// name, space, code, VF read 0, VF read 1, VF write, VI read 0, VI read 1, VI write,
// latency, VI latency, pipeline, integerOp, readsClip, writesClip, waitQ, waitP, VU1 only
constexpr LowerRow kLowerRows[] = {
    {LowerOp::LQ, {"LQ", LO, 0x00, F::None, F::None, F::FtDest, V::Is, V::None, V::None, 4, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::SQ, {"SQ", LO, 0x01, F::FsDest, F::None, F::None, V::It, V::None, V::None, 1, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::ILW, {"ILW", LO, 0x04, F::None, F::None, F::None, V::Is, V::None, V::It, 4, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::ISW, {"ISW", LO, 0x05, F::None, F::None, F::None, V::Is, V::It, V::None, 1, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::IADDIU, {"IADDIU", LO, 0x08, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::ISUBIU, {"ISUBIU", LO, 0x09, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::FCEQ, {"FCEQ", LO, 0x10, F::None, F::None, F::None, V::None, V::None, V::Vi1, 1, 0, P::Integer, false, true, false, false, false, false}},
    {LowerOp::FCSET, {"FCSET", LO, 0x11, F::None, F::None, F::None, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, true, false, false, false}},
    {LowerOp::FCAND, {"FCAND", LO, 0x12, F::None, F::None, F::None, V::None, V::None, V::Vi1, 1, 0, P::Integer, false, true, false, false, false, false}},
    {LowerOp::FCOR, {"FCOR", LO, 0x13, F::None, F::None, F::None, V::None, V::None, V::Vi1, 1, 0, P::Integer, false, true, false, false, false, false}},
    {LowerOp::FSEQ, {"FSEQ", LO, 0x14, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FSSET, {"FSSET", LO, 0x15, F::None, F::None, F::None, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::FSAND, {"FSAND", LO, 0x16, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FSOR, {"FSOR", LO, 0x17, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FMEQ, {"FMEQ", LO, 0x18, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FMAND, {"FMAND", LO, 0x1A, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FMOR, {"FMOR", LO, 0x1B, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::FCGET, {"FCGET", LO, 0x1C, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, true, false, false, false, false}},
    {LowerOp::B, {"B", LO, 0x20, F::None, F::None, F::None, V::None, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::BAL, {"BAL", LO, 0x21, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::JR, {"JR", LO, 0x24, F::None, F::None, F::None, V::Is, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::JALR, {"JALR", LO, 0x25, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBEQ, {"IBEQ", LO, 0x28, F::None, F::None, F::None, V::Is, V::It, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBNE, {"IBNE", LO, 0x29, F::None, F::None, F::None, V::Is, V::It, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBLTZ, {"IBLTZ", LO, 0x2C, F::None, F::None, F::None, V::Is, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBGTZ, {"IBGTZ", LO, 0x2D, F::None, F::None, F::None, V::Is, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBLEZ, {"IBLEZ", LO, 0x2E, F::None, F::None, F::None, V::Is, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IBGEZ, {"IBGEZ", LO, 0x2F, F::None, F::None, F::None, V::Is, V::None, V::None, 0, 0, P::Branch, false, false, false, false, false, false}},
    {LowerOp::IADD, {"IADD", LF, 0x30, F::None, F::None, F::None, V::Is, V::It, V::Id, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::ISUB, {"ISUB", LF, 0x31, F::None, F::None, F::None, V::Is, V::It, V::Id, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::IADDI, {"IADDI", LF, 0x32, F::None, F::None, F::None, V::Is, V::None, V::It, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::IAND, {"IAND", LF, 0x34, F::None, F::None, F::None, V::Is, V::It, V::Id, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::IOR, {"IOR", LF, 0x35, F::None, F::None, F::None, V::Is, V::It, V::Id, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::MOVE, {"MOVE", LX, 0x30, F::FsDest, F::None, F::FtDest, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::MR32, {"MR32", LX, 0x31, F::FsXyzw, F::None, F::FtDest, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::LQI, {"LQI", LX, 0x34, F::None, F::None, F::FtDest, V::Is, V::None, V::Is, 4, 1, P::LoadStore, true, false, false, false, false, false}},
    {LowerOp::SQI, {"SQI", LX, 0x35, F::FsDest, F::None, F::None, V::It, V::None, V::It, 1, 0, P::LoadStore, true, false, false, false, false, false}},
    {LowerOp::LQD, {"LQD", LX, 0x36, F::None, F::None, F::FtDest, V::Is, V::None, V::Is, 4, 1, P::LoadStore, true, false, false, false, false, false}},
    {LowerOp::SQD, {"SQD", LX, 0x37, F::FsDest, F::None, F::None, V::It, V::None, V::It, 1, 0, P::LoadStore, true, false, false, false, false, false}},
    {LowerOp::DIV, {"DIV", LX, 0x38, F::FsFsf, F::FtFtf, F::None, V::None, V::None, V::None, 7, 0, P::Fdiv, false, false, false, false, false, false}},
    {LowerOp::SQRT, {"SQRT", LX, 0x39, F::FtFtf, F::None, F::None, V::None, V::None, V::None, 7, 0, P::Fdiv, false, false, false, false, false, false}},
    {LowerOp::RSQRT, {"RSQRT", LX, 0x3A, F::FsFsf, F::FtFtf, F::None, V::None, V::None, V::None, 13, 0, P::Fdiv, false, false, false, false, false, false}},
    {LowerOp::WAITQ, {"WAITQ", LX, 0x3B, F::None, F::None, F::None, V::None, V::None, V::None, 0, 0, P::Fdiv, false, false, false, true, false, false}},
    {LowerOp::MTIR, {"MTIR", LX, 0x3C, F::FsFsf, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, true, false, false, false, false, false}},
    {LowerOp::MFIR, {"MFIR", LX, 0x3D, F::None, F::None, F::FtDest, V::Is, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::ILWR, {"ILWR", LX, 0x3E, F::None, F::None, F::None, V::Is, V::None, V::It, 4, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::ISWR, {"ISWR", LX, 0x3F, F::None, F::None, F::None, V::Is, V::It, V::None, 1, 0, P::LoadStore, false, false, false, false, false, false}},
    {LowerOp::RNEXT, {"RNEXT", LX, 0x40, F::None, F::None, F::FtDest, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::RGET, {"RGET", LX, 0x41, F::None, F::None, F::FtDest, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, false}},
    {LowerOp::RINIT, {"RINIT", LX, 0x42, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::RXOR, {"RXOR", LX, 0x43, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::MFP, {"MFP", LX, 0x64, F::None, F::None, F::FtDest, V::None, V::None, V::None, 4, 0, P::Fmac, false, false, false, false, false, true}},
    {LowerOp::XTOP, {"XTOP", LX, 0x68, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::XITOP, {"XITOP", LX, 0x69, F::None, F::None, F::None, V::None, V::None, V::It, 1, 0, P::Integer, false, false, false, false, false, false}},
    {LowerOp::XGKICK, {"XGKICK", LX, 0x6C, F::None, F::None, F::None, V::Is, V::None, V::None, 2, 0, P::Xgkick, false, false, false, false, false, true}},
    {LowerOp::ESADD, {"ESADD", LX, 0x70, F::FsXyz, F::None, F::None, V::None, V::None, V::None, 11, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ERSADD, {"ERSADD", LX, 0x71, F::FsXyz, F::None, F::None, V::None, V::None, V::None, 18, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ELENG, {"ELENG", LX, 0x72, F::FsXyz, F::None, F::None, V::None, V::None, V::None, 18, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ERLENG, {"ERLENG", LX, 0x73, F::FsXyz, F::None, F::None, V::None, V::None, V::None, 24, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::EATANxy, {"EATANxy", LX, 0x74, F::FsXy, F::None, F::None, V::None, V::None, V::None, 54, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::EATANxz, {"EATANxz", LX, 0x75, F::FsXz, F::None, F::None, V::None, V::None, V::None, 54, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ESUM, {"ESUM", LX, 0x76, F::FsXyzw, F::None, F::None, V::None, V::None, V::None, 12, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ESQRT, {"ESQRT", LX, 0x78, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 12, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ERSQRT, {"ERSQRT", LX, 0x79, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 18, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::ERCPR, {"ERCPR", LX, 0x7A, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 12, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::WAITP, {"WAITP", LX, 0x7B, F::None, F::None, F::None, V::None, V::None, V::None, 0, 0, P::Efu, false, false, false, false, true, true}},
    {LowerOp::ESIN, {"ESIN", LX, 0x7C, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 29, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::EATAN, {"EATAN", LX, 0x7D, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 54, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::EEXP, {"EEXP", LX, 0x7E, F::FsFsf, F::None, F::None, V::None, V::None, V::None, 44, 0, P::Efu, false, false, false, false, false, true}},
    {LowerOp::Reserved, {"reserved", Space::None, 0, F::None, F::None, F::None, V::None, V::None, V::None, 0, 0, P::None, false, false, false, false, false, false}},
};

// Checks at compile time that each row sits at the position equal to its enumerator's value.
// upperInfo and lowerInfo index the rows by that value, so a row placed out of order would
// otherwise hand back another operation's description.
template <typename Row, size_t N>
constexpr bool rowsInEnumOrder(const Row (&rows)[N])
{
    // Runs in constant evaluation only. It stops at the first mismatch, so one misplaced row fails
    // the whole check.
    for (size_t i = 0; i < N; ++i)
        if (static_cast<size_t>(rows[i].op) != i)
            return false;
    return true;
}

// Together with the order checks, the size checks mean each enumerator before Count has exactly
// one row and the last row is Reserved. Adding an enumerator without a row, or a row without an
// enumerator, stops compilation here.
static_assert(std::size(kUpperRows) == static_cast<size_t>(UpperOp::Count));
static_assert(std::size(kLowerRows) == static_cast<size_t>(LowerOp::Count));
static_assert(rowsInEnumOrder(kUpperRows));
static_assert(rowsInEnumOrder(kLowerRows));

// Lookup arrays from code to operation, built from the rows.
template <size_t N, typename Row, size_t R, typename Op>
constexpr std::array<Op, N> buildLookup(const Row (&rows)[R], Space space, Op reserved)
{
    // Value-initialised first so the array is fully defined before fill. Each lookup is a complete
    // constant with no uninitialised entries.
    std::array<Op, N> table{};
    // Every code that no row claims identifies as the reserved operation passed in. This includes
    // gaps between listed codes and codes above the highest one.
    table.fill(reserved);
    // Rows are applied in table order, so if two rows of one space claimed the same code, the
    // later row would be stored. Nothing here detects such an overlap.
    for (const Row& row : rows) {
        // Rows of other spaces, and the Space::None reserved rows, are skipped. Each array
        // therefore holds only its own space's codes.
        if (row.info.space != space)
            continue;
        uint32_t count = 1;
        // The requires-expression is true only when the info type has a count member. UpperInfo
        // has one and LowerInfo does not, so lower rows claim one code each. For NOP, code 0x2F
        // with count 2 fills index entries 0x2F and 0x30.
        if constexpr (requires { row.info.count; })
            count = row.info.count;
        // For every row of the space, code plus count minus one must stay below N.
        for (uint32_t k = 0; k < count; ++k)
            table[row.info.code + k] = row.op;
    }
    return table;
}

// Sizes match the range of the value that indexes each array: word & 0x3f gives 0 to 63,
// extendedIndex gives at most 31 * 4 + 3 = 127, and word >> 25 gives 0 to 127. All five arrays are
// constexpr and are built during compilation.
constexpr auto kUpperByOpcode = buildLookup<64>(kUpperRows, Space::UpperOpcode, UpperOp::Reserved);
constexpr auto kUpperByIndex = buildLookup<128>(kUpperRows, Space::UpperIndex, UpperOp::Reserved);
// Entry 0x40 of this array keeps Reserved but is never read, because identifyLower sends that
// opcode to the function and index lookups.
constexpr auto kLowerByOpcode = buildLookup<128>(kLowerRows, Space::LowerOpcode, LowerOp::Reserved);
constexpr auto kLowerByFunction = buildLookup<64>(kLowerRows, Space::LowerFunction, LowerOp::Reserved);
constexpr auto kLowerByIndex = buildLookup<128>(kLowerRows, Space::LowerIndex, LowerOp::Reserved);

// A lower word whose bits 31-25 equal this value takes its operation from bits 5-0. For functions
// 0x3C and up it uses extendedIndex instead of kLowerByOpcode.
constexpr uint32_t kLowerSpecialOpcode = 0x40;

// Combines bits 10-6 (0 to 31) with bits 1-0 into a code from 0 to 127. Bits 1-0 are also the low
// bits of the 0x3C-0x3F function, so the four functions spread over four neighbouring codes.
// Example: word 0x2FF has bits 10-6 equal to 11 and bits 1-0 equal to 3, giving 11 * 4 + 3 = 47 =
// 0x2F, the NOP row.
constexpr uint32_t extendedIndex(uint32_t word)
{
    return ((word >> 6) & 0x1fu) * 4u + (word & 3u);
}

} // namespace

// Looks up an upper word in one of two constant arrays; the result depends only on bits 10-0.
// Example: word 0x1FE has opcode 0x3E, bits 10-6 equal to 7 and bits 1-0 equal to 2, so
// extendedIndex gives 30 = 0x1E, which is MULAi.
UpperOp identifyUpper(uint32_t word)
{
    const uint32_t opcode = word & 0x3fu;
    // Opcodes 0x3C to 0x3F always take this branch, so kUpperByOpcode entries 0x3C to 0x3F are
    // never read. Opcodes 0x30 to 0x3B have no row and return Reserved from the direct lookup.
    if (opcode >= 0x3c)
        return kUpperByIndex[extendedIndex(word)];
    return kUpperByOpcode[opcode];
}

// Decodes in up to three levels: bits 31-25 pick the opcode, only opcode 0x40 reads bits 5-0, and
// only functions 0x3C to 0x3F reach the index space. Example: 0x800003FF has opcode 0x40 and
// function 0x3F; bits 10-6 equal 15 and bits 1-0 equal 3, so the index is 63 = 0x3F, which is
// ISWR.
LowerOp identifyLower(uint32_t word)
{
    // The shift keeps bit 31. Opcode 0x40 thus means bit 31 set with bits 30-25 clear, and the
    // result never exceeds 127, the last entry of the opcode lookup.
    const uint32_t opcode = word >> 25;
    if (opcode != kLowerSpecialOpcode)
        return kLowerByOpcode[opcode];
    const uint32_t function = word & 0x3fu;
    // Functions below 0x3C resolve directly. Only 0x30 to 0x35 have rows; the rest return
    // Reserved.
    if (function >= 0x3c)
        return kLowerByIndex[extendedIndex(word)];
    return kLowerByFunction[function];
}

// Returns a reference into an array with static storage duration, so it stays valid for the whole
// program.
const UpperInfo& upperInfo(UpperOp op)
{
    const size_t index = static_cast<size_t>(op);
    // Any value at or past the row count, such as UpperOp::Count, is clamped to the last row. The
    // static_asserts make that row Reserved, so a bad value reads as a reserved description.
    return kUpperRows[index < std::size(kUpperRows) ? index : std::size(kUpperRows) - 1].info;
}

// Clamps out-of-range values the same way as upperInfo. They yield the Reserved description, whose
// pipeline is None, whose latency is 0 and whose flags are all false.
const LowerInfo& lowerInfo(LowerOp op)
{
    const size_t index = static_cast<size_t>(op);
    return kLowerRows[index < std::size(kLowerRows) ? index : std::size(kLowerRows) - 1].info;
}

} // namespace vu1
