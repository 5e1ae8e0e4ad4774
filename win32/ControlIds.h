// SPDX-License-Identifier: MIT
#pragma once
// The control IDs of the Win32 window, by which its handlers tell its buttons apart and by
// which another program (a test, a screen reader's script) finds its controls.

namespace kelvora::win32 {

inline constexpr int Button1Id = 101;
inline constexpr int Button2Id = 102;
inline constexpr int Button3Id = 103;
inline constexpr int Button4Id = 104;
inline constexpr int Button5Id = 105;
inline constexpr int SpinEdit1Id = 111;
inline constexpr int SpinEdit1ArrowsId = 112;
inline constexpr int Label1Id = 121;
inline constexpr int Label2Id = 122;
inline constexpr int StatusBar1Id = 131;
inline constexpr int GroupBox1Id = 132;
// CheckBox1 to CheckBox8: CheckBox1Id + 0 to 7, the output bit's number.
inline constexpr int CheckBox1Id = 141;

}  // namespace kelvora::win32
