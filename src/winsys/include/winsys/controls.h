// The system's "BUTTON", "STATIC" and "EDIT" controls; EDIT draws itself.
//
// BUTTON: a press of the left button captures the mouse and takes the
// focus; releasing it over the button, Space, or BM_CLICK sends WM_COMMAND
// BN_CLICKED to the parent; BM_GETCHECK/BM_SETCHECK keep the check state
// (auto check boxes and radio buttons toggle when clicked).
//
// EDIT: the text, a selection (anchor and caret), the editing keys (Left,
// Right, Home, End, with Shift to select; Delete, Backspace; Ctrl+A, C, V,
// X), WM_CHAR, EM_SETSEL/EM_GETSEL, EM_REPLACESEL, EM_SETPASSWORDCHAR (ES_PASSWORD
// starts with '*'), EM_SETREADONLY, EM_LIMITTEXT (default 32,767; 0 lifts
// it), ES_NUMBER (typed characters other than digits are refused; a paste
// may hold any, as on Windows, so callers check), ES_RIGHT and
// ES_AUTOHSCROLL (kept). Typing past the limit inserts nothing and sends
// EN_MAXTEXT; a paste into a one-line box keeps the text before its first
// line break and what fits. The parent gets WM_COMMAND EN_SETFOCUS,
// EN_KILLFOCUS and EN_CHANGE (after every change, also a one-line box's
// WM_SETTEXT), and WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC when read-only or
// disabled, wParam the box's DC) when the box is painted: the text in the
// colours the parent set, the selection while focused, the caret, one
// password character per character; WM_SETFONT sets its font. WM_GETTEXT
// gives the text itself; a
// password box refuses WM_COPY and WM_CUT. Click places the caret at the
// end (there are no text metrics).
#pragma once

#include "winsys/window.h"

#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define BN_CLICKED 0
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0
#define BST_CHECKED 1

#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define ES_NUMBER 0x2000u

#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_GETMODIFY 0x00B8u
#define EM_SETMODIFY 0x00B9u
#define EM_REPLACESEL 0x00C2u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CCu
#define EM_SETREADONLY 0x00CFu
#define EM_GETPASSWORDCHAR 0x00D2u
#define EM_GETLIMITTEXT 0x00D5u

#define SS_LEFT 0x0u
#define SS_NOTIFY 0x0100u
