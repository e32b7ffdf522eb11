// Console shell of the Tavrel board: the tick-driven line editor, the command
// dispatch, the help table, console output, and the command handlers that
// drive the bridge driver's pins, its PWM input and its SPI registers.
//
// Everything after shell_init runs in the system tick exception.
#pragma once
#include <cstdint>

extern "C" {

// Starts the 10 ms system tick, then sends the banner and the first prompt.
void shell_init(void);

// Takes at most one character from the console per tick, edits and echoes
// the line, and runs the line on carriage return or line feed.
void SysTick_Handler(void);

// Cuts a line into the command word and two arguments and calls the handler
// of the command word.
void execute_command(const char *cmd_string);

// Prints the table of commands, ending with the prompt.
void show_help(void);

// Sends a 0-terminated string on the console; returns once the last
// character has been taken by the transmitter.
void uart_print(const char *send_string);

// Bridge pins: "0" drives the pin and its LED low, "1" high.
void set_dis(const char *arg);  // DIS and LED2
void set_dir(const char *arg);  // DIR and LED1

// PWM: duty cycle in percent (0 to 100) and frequency in Hz (up to 30000),
// both decimal text; out-of-range values are ignored.
void set_pwm(const char *dc, const char *f);

// Bridge driver registers over SPI.
void show_diagnosis(void);
void reset_diagnosis(void);
void show_revision(void);
void show_control(void);
void set_ctrl(uint8_t bit, const char *arg);  // bit: mask of one control bit
void spi_write(const char *arg);              // arg: two hexadecimal characters

// The value of one hexadecimal character; 0 for anything else.
int hex2dec(char hex);

}  // extern "C"
