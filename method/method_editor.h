#pragma once
// The Method Edit group of the Method window: its controls act only while the method mode is
// editing; otherwise they lie below the visible part of the window and are ignored.

namespace plixa::editctl {

constexpr int endEdit = 4100;
constexpr int aspirate = 4101;
constexpr int dispense = 4102;
constexpr int wash = 4103;
constexpr int multiPos = 4104;
constexpr int twoPos = 4105;
constexpr int volume = 4106;
constexpr int rate = 4107;
constexpr int wait = 4108;
constexpr int event = 4109;
constexpr int up = 4110;
constexpr int down = 4111;
constexpr int rowNumber = 4112;
constexpr int insert = 4113;
constexpr int remove = 4114;
constexpr int duplicate = 4115;
constexpr int position = 4116;
constexpr int direction = 4117;

constexpr int first = endEdit;
constexpr int last = direction;

}  // namespace plixa::editctl
