// Console shell: tick start and banner, the line editor in the system tick,
// the tokenizer and command dispatch, the help table, console output, and
// the bridge driver commands (pins, PWM, SPI registers).
#include "shell.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digital_io.h"
#include "digital_io_conf.h"
#include "pwm.h"
#include "pwm_conf.h"
#include "qir_usic.h"
#include "spi_master.h"
#include "spi_master_conf.h"
#include "system_QIR1100.h"
#include "uart.h"
#include "uart_conf.h"

// ---------------------------------------------------------------------------
// Core registers used to start the system tick (ARMv6-M system control space)

struct SysTick_Type {
    volatile uint32_t CTRL;
    volatile uint32_t LOAD;  // 24-bit reload value
    volatile uint32_t VAL;   // current count; any write clears it
    const volatile uint32_t CALIB;
};
static_assert(offsetof(SysTick_Type, CTRL) == 0x0);
static_assert(offsetof(SysTick_Type, LOAD) == 0x4);
static_assert(offsetof(SysTick_Type, VAL) == 0x8);
static_assert(offsetof(SysTick_Type, CALIB) == 0xC);
static_assert(sizeof(SysTick_Type) == 0x10);

// System control block, up to the system handler priority words.
struct SCB_Type {
    uint32_t RESERVED0[7];
    volatile uint32_t SHP[2];  // one priority byte lane per system exception
};
static_assert(offsetof(SCB_Type, SHP) == 0x1C);
static_assert(sizeof(SCB_Type) == 0x24);

// Interrupt controller, up to the interrupt priority words.
struct NVIC_Type {
    uint32_t RESERVED0[192];
    volatile uint32_t IP[8];  // one priority byte lane per interrupt
};
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(sizeof(NVIC_Type) == 0x320);

#define SysTick ((SysTick_Type *)0xE000E010u)
#define SCB ((SCB_Type *)0xE000ED00u)
#define NVIC ((NVIC_Type *)0xE000E100u)

// Exception and interrupt numbers; system exceptions are negative.
enum IRQn_Type : int8_t {
    SysTick_IRQn = -1,
};

static constexpr uint32_t CORE_PRIORITY_BITS = 2;  // the core implements 4 levels
static constexpr uint32_t LOWEST_PRIORITY = (1u << CORE_PRIORITY_BITS) - 1u;
static constexpr uint32_t SYSTICK_LOAD_MAX = 0xFFFFFFu;
static constexpr uint32_t SYSTICK_CTRL_ENABLE = 1u << 0;
static constexpr uint32_t SYSTICK_CTRL_TICKINT = 1u << 1;
static constexpr uint32_t SYSTICK_CTRL_CLKSOURCE_CORE = 1u << 2;

extern "C" {

// Replaces the priority byte of one exception or interrupt; the other three
// byte lanes of its priority word keep their values.
static void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    const uint32_t number = static_cast<uint32_t>(IRQn);
    const uint32_t lane_shift = (number & 3u) * 8u;
    const uint32_t lane_mask = 0xFFu << lane_shift;
    const uint32_t lane_value = ((priority << (8u - CORE_PRIORITY_BITS)) & 0xFFu) << lane_shift;
    volatile uint32_t *const word =
        (IRQn < 0) ? &SCB->SHP[((number & 0xFu) - 8u) >> 2] : &NVIC->IP[number >> 2];
    *word = (*word & ~lane_mask) | lane_value;
}

// Starts the tick at the lowest priority, raising the exception every
// `ticks` core clock cycles. Returns 1, touching nothing, when the count
// does not fit the 24-bit reload register.
static uint32_t SysTick_Config(uint32_t ticks) {
    if (ticks - 1u > SYSTICK_LOAD_MAX) {
        return 1u;
    }
    SysTick->LOAD = ticks - 1u;
    NVIC_SetPriority(SysTick_IRQn, LOWEST_PRIORITY);
    SysTick->VAL = 0u;
    SysTick->CTRL = SYSTICK_CTRL_CLKSOURCE_CORE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
    return 0u;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Texts and limits

static constexpr uint32_t TICKS_PER_SECOND = 100;  // one tick every 10 ms
static constexpr int LINE_SIZE = 20;               // a line holds 19 characters and its 0
static constexpr int LINE_MAX_CHARS = LINE_SIZE - 1;

static const char BANNER_LINE[] = "Tavrel command line interface, Rev. 1.2, 2016-06-22\r\n";
static const char PROMPT[] = "\r\n>";
static const char UNKNOWN_ARGUMENT[] = ">unknown argument \r\n>";

// Set by shell_init once the banner is out. Until then the tick leaves the
// console alone, so the banner goes out whole; characters typed meanwhile
// wait in the receive FIFO and are taken one per tick afterwards.
static volatile uint8_t banner_sent;

// ---------------------------------------------------------------------------
// Start and line editor

void shell_init(void) {
    (void)SysTick_Config(SystemCoreClock / TICKS_PER_SECOND);

    uart_print("\r\n");
    uart_print("\r\n");
    uart_print(BANNER_LINE);
    uart_print("To display the list of available commands please enter '?' or 'help'\r\n\r\n>");
    banner_sent = 1;
}

// Zeroes the line from its end down to index 0, leaving it empty.
static void clear_line(char *line, int *nchar) {
    while (*nchar > 0) {
        (*nchar)--;
        line[*nchar] = '\0';
    }
}

void SysTick_Handler(void) {
    static uint8_t init = 1;
    static int nchar = LINE_SIZE;  // so that the first tick clears every byte
    static char message_buffer[LINE_SIZE];
    static char input_char;

    if (init) {
        clear_line(message_buffer, &nchar);
        init = 0;
    }
    if (!banner_sent) {
        return;
    }
    if (UART_IsRXFIFOEmpty(&UART_0)) {
        return;
    }
    input_char = static_cast<char>(UART_GetReceivedWord(&UART_0));

    switch (input_char) {
    case '\n':
    case '\r':
        uart_print(PROMPT);
        execute_command(message_buffer);
        clear_line(message_buffer, &nchar);
        return;
    case '\b':
        uart_print("\b \b");
        if (nchar > 0) {
            nchar--;
        }
        message_buffer[nchar] = '\0';
        break;
    default:
        // The echo goes into the transmit FIFO without waiting for its event.
        if (nchar < LINE_MAX_CHARS) {
            UART_TransmitWord(&UART_0, static_cast<uint8_t>(input_char));
            message_buffer[nchar] = input_char;
            nchar++;
        }
        message_buffer[nchar] = '\0';
        break;
    }
}

// ---------------------------------------------------------------------------
// Tokenizer and dispatch

void execute_command(const char *cmd_string) {
    char cmd[LINE_SIZE];
    char arg1[LINE_SIZE];
    char arg2[LINE_SIZE];
    char *const tokens[] = {cmd, arg1, arg2};

    // Tokens are separated by exactly one space; once the line has ended,
    // the remaining tokens stay empty and the rest of a longer line is ignored.
    for (char *token : tokens) {
        int nchar = 0;
        while (*cmd_string != '\0' && *cmd_string != ' ') {
            if (nchar < LINE_MAX_CHARS) {
                token[nchar++] = *cmd_string;
            }
            cmd_string++;
        }
        token[nchar] = '\0';
        if (*cmd_string == ' ') {
            cmd_string++;
        }
    }

    if (strcmp(cmd, "dis") == 0) {
        set_dis(arg1);
    } else if (strcmp(cmd, "e") == 0) {
        set_dis("0");
    } else if (strcmp(cmd, "d") == 0) {
        set_dis("1");
    } else if (strcmp(cmd, "dir") == 0) {
        set_dir(arg1);
    } else if (strcmp(cmd, "f") == 0) {
        set_dir("1");
    } else if (strcmp(cmd, "r") == 0) {
        set_dir("0");
    } else if (strcmp(cmd, "pwm") == 0 || strcmp(cmd, "p") == 0) {
        set_pwm(arg1, arg2);
    } else if (strcmp(cmd, "spi") == 0 || strcmp(cmd, "s") == 0) {
        spi_write(arg1);
    } else if (strcmp(cmd, "?") == 0 || strcmp(cmd, "help") == 0) {
        show_help();
    } else if (strcmp(cmd, "dia") == 0) {
        show_diagnosis();
    } else if (strcmp(cmd, "res") == 0) {
        reset_diagnosis();
    } else if (strcmp(cmd, "rev") == 0) {
        show_revision();
    } else if (strcmp(cmd, "ctrl") == 0) {
        show_control();
    } else if (strcmp(cmd, "oldis") == 0) {
        set_ctrl(16, arg1);
    } else if (strcmp(cmd, "sin") == 0) {
        set_ctrl(8, arg1);
    } else if (strcmp(cmd, "sen") == 0) {
        set_ctrl(4, arg1);
    } else if (strcmp(cmd, "sdir") == 0) {
        set_ctrl(2, arg1);
    } else if (strcmp(cmd, "spwm") == 0) {
        set_ctrl(1, arg1);
    } else if (cmd[0] != '\0') {
        uart_print("unknown command\r\n>");
    }
}

// ---------------------------------------------------------------------------
// Help table

static constexpr uint32_t HELP_COLUMNS = 5;  // the last one, the description, is not padded
static constexpr uint32_t HELP_COLUMN_WIDTHS[HELP_COLUMNS - 1] = {8, 17, 16, 19};
static constexpr uint32_t HELP_RULE_LENGTH = 99;
static constexpr uint32_t HELP_LINE_SIZE = 104;  // longest line, its line end and the 0

static constexpr const char *HELP_TABLE[][HELP_COLUMNS] = {
    {"Command", "Argument1", "Argument2", "Example", "Description"},
    {"?", "-", "-", "'?'", "show available commands"},
    {"help", "-", "-", "'?'", "show available commands"},
    {"dis", "0/1", "-", "'dis 1 / dis 0'", "set DIS pin high or low"},
    {"d", "-", "-", "'d'", "enable = 'dis 1'"},
    {"e", "-", "-", "'e'", "enable = 'dis 0'"},
    {"dir", "0/1", "-", "'dir 1 / dir 0'", "set DIR pin high or low"},
    {"f", "-", "-", "'f'", "forward = 'dir 1'"},
    {"r", "-", "-", "'r'", "reverse = 'dir 0'"},
    {"pwm", "duty cycle[%]", "frequency[Hz]", "'pwm 50 1000'", "set PWM duty cycle and frequency"},
    {"p", "duty cycle[%]", "frequency[Hz]", "'p 50'", "- frequency is optional (default 1kHz)"},
    {"spi", "hex value", "-", "'spi 2A'", "write to spi; expects 2 digit hex value"},
    {"s", "hex value", "-", "'s 2a'", "- lower case or capital"},
    {"dia", "-", "-", "'dia'", "show diagnosis register"},
    {"res", "-", "-", "'res'", "reset diagnosis register"},
    {"rev", "-", "-", "'rev'", "show revision register"},
    {"ctrl", "-", "-", "'ctrl'", "show control register"},
    {"oldis", "0/1", "-", "'oldis 1'", "disconnect open load current source"},
    {"sin", "0/1", "-", "'sin 1 / sin 0'", "set control via SPI on or off "},
    {"sen", "0/1", "-", "'sen 1 / sen 0'", "set EN via SPI high or low"},
    {"sdir", "0/1", "-", "'sdir 1 / sdir 0'", "set DIR via SPI high or low"},
    {"spwm", "0/1", "-", "'spwm 1 / spwm 0'", "set PWM via SPI high or low"},
};

static constexpr uint32_t text_length(const char *text) {
    uint32_t length = 0;
    while (text[length] != '\0') {
        length++;
    }
    return length;
}

// Every cell leaves at least one space before the next column, and every
// line fits the line buffer of print_help_row.
static constexpr bool help_table_fits() {
    for (const auto &row : HELP_TABLE) {
        uint32_t width_sum = 0;
        for (uint32_t column = 0; column < HELP_COLUMNS - 1; column++) {
            if (text_length(row[column]) >= HELP_COLUMN_WIDTHS[column]) {
                return false;
            }
            width_sum += HELP_COLUMN_WIDTHS[column];
        }
        if (width_sum + text_length(row[HELP_COLUMNS - 1]) + sizeof("\r\n") > HELP_LINE_SIZE) {
            return false;
        }
    }
    return HELP_RULE_LENGTH + sizeof("\r\n>") <= HELP_LINE_SIZE;
}
static_assert(help_table_fits());

// One table row: the first four cells padded with spaces to their column widths.
static void print_help_row(const char *const cells[HELP_COLUMNS]) {
    char line[HELP_LINE_SIZE];
    uint32_t length = 0;
    uint32_t column_end = 0;
    for (uint32_t column = 0; column < HELP_COLUMNS; column++) {
        const uint32_t cell_length = strlen(cells[column]);
        memcpy(&line[length], cells[column], cell_length);
        length += cell_length;
        if (column < HELP_COLUMNS - 1) {
            column_end += HELP_COLUMN_WIDTHS[column];
            while (length < column_end) {
                line[length++] = ' ';
            }
        }
    }
    memcpy(&line[length], "\r\n", sizeof("\r\n"));
    uart_print(line);
}

static void print_help_rule(const char *line_end) {
    char line[HELP_LINE_SIZE];
    memset(line, '-', HELP_RULE_LENGTH);
    memcpy(&line[HELP_RULE_LENGTH], line_end, strlen(line_end) + 1);
    uart_print(line);
}

void show_help(void) {
    uart_print("\r\n");
    uart_print(BANNER_LINE);
    print_help_rule("\r\n");
    print_help_row(HELP_TABLE[0]);
    print_help_rule("\r\n");
    for (uint32_t row = 1; row < sizeof(HELP_TABLE) / sizeof(HELP_TABLE[0]); row++) {
        print_help_row(HELP_TABLE[row]);
    }
    print_help_rule(PROMPT);
}

// ---------------------------------------------------------------------------
// Console output

void uart_print(const char *send_string) {
    const uint32_t length = strlen(send_string);
    for (uint32_t index = 0; index < length; index++) {
        UART_TransmitWord(&UART_0, static_cast<uint8_t>(send_string[index]));
        while ((UART_GetTXFIFOStatus(&UART_0) & QIR_USIC_CH_TXFIFO_EVENT_STANDARD) == 0u) {}
        UART_ClearTXFIFOStatus(&UART_0, QIR_USIC_CH_TXFIFO_EVENT_STANDARD);
    }
}

// ---------------------------------------------------------------------------
// Bridge pins and PWM

// Drives a bridge input and its LED together; anything but "0" or "1"
// changes nothing.
static void set_output_with_led(const DIGITAL_IO_t *output, const DIGITAL_IO_t *led,
                                const char *arg) {
    if (strcmp(arg, "0") == 0) {
        DIGITAL_IO_SetOutputLow(output);
        DIGITAL_IO_SetOutputLow(led);
    } else if (strcmp(arg, "1") == 0) {
        DIGITAL_IO_SetOutputHigh(output);
        DIGITAL_IO_SetOutputHigh(led);
    } else {
        uart_print(UNKNOWN_ARGUMENT);
    }
}

void set_dis(const char *arg) { set_output_with_led(&DIS, &LED2, arg); }

void set_dir(const char *arg) { set_output_with_led(&DIR, &LED1, arg); }

static constexpr uint32_t PWM_DUTY_CYCLE_MAX = 100;          // percent
static constexpr uint32_t PWM_FREQUENCY_MAX = 30000;         // Hz
static constexpr uint32_t PWM_DUTY_STEPS_PER_PERCENT = 100;  // the driver takes hundredths

void set_pwm(const char *dc, const char *f) {
    static uint32_t pwm_frequency = 1000;
    static uint32_t duty_cycle = 0;

    // Negative numbers turn into large unsigned values and fail the range tests.
    pwm_frequency = static_cast<uint32_t>(strtol(f, nullptr, 10));
    duty_cycle = static_cast<uint32_t>(strtol(dc, nullptr, 10));

    // The duty cycle goes first: the driver keeps it when the frequency changes.
    if (duty_cycle <= PWM_DUTY_CYCLE_MAX) {
        (void)PWM_SetDutyCycle(&PWM, duty_cycle * PWM_DUTY_STEPS_PER_PERCENT);
    }
    if (pwm_frequency <= PWM_FREQUENCY_MAX) {
        (void)PWM_SetFreq(&PWM, pwm_frequency);
    }
}

// ---------------------------------------------------------------------------
// Bridge driver registers
//
// The top three bits of a command byte select the operation; a control
// write carries the new control bits in the low five.

static constexpr uint8_t BRIDGE_READ_DIAGNOSIS = 0x00;
static constexpr uint8_t BRIDGE_CLEAR_DIAGNOSIS = 0x80;
static constexpr uint8_t BRIDGE_READ_REVISION = 0x20;
static constexpr uint8_t BRIDGE_READ_CONTROL = 0x60;
static constexpr uint8_t BRIDGE_WRITE_CONTROL = 0xE0;

static constexpr uint8_t DIAGNOSIS_NO_FAILURE = 0xDF;
static constexpr uint8_t DIAGNOSIS_CODE_MASK = 0x0F;
static constexpr uint8_t CONTROL_BITS_MASK = 0x1F;

struct register_flag {
    uint8_t mask;
    const char *text;
};

// Diagnosis flags report a failure when their bit is 0.
static const register_flag DIAGNOSIS_FLAGS[] = {
    {0x80, "DIS, "},
    {0x40, "OT, "},
    {0x10, "CL, "},
};

// Failure texts by diagnosis code; an empty text adds nothing.
static const char *const DIAGNOSIS_CODE_TEXTS[DIAGNOSIS_CODE_MASK + 1] = {
    "",
    "",
    "",
    "UV, ",  // 0 to 3
    "",
    "",
    "SCVS1, SCVS2, ",
    "SCVS2, ",  // 4 to 7
    "",
    "SCVS1, SCG2, ",
    "SCG1, SCG2, ",
    "SCG2, ",  // 8 to 11
    "OL, ",
    "SCVS1, ",
    "SCG1, ",
    "",  // 12 to 15
};

// Control bits, shown when set, from bit 4 down to bit 0.
static const register_flag CONTROL_FLAGS[] = {
    {16, "OLDIS, "}, {8, "SIN, "}, {4, "SEN, "}, {2, "SDIR, "}, {1, "SPWM, "},
};

// One byte each way; returns the byte the bridge sent meanwhile.
static uint8_t bridge_transfer(uint8_t SendData) {
    uint8_t ReadData = 0;
    (void)SPI_MASTER_Transfer(&SPI, &SendData, &ReadData, 1);
    return ReadData;
}

// The bridge answers a command during the next transfer, so a read sends
// its command twice and keeps the byte received the second time.
static uint8_t bridge_read(uint8_t SendData) {
    (void)bridge_transfer(SendData);
    return bridge_transfer(SendData);
}

void show_diagnosis(void) {
    const uint8_t ReadData = bridge_read(BRIDGE_READ_DIAGNOSIS);
    char output[20];
    snprintf(output, sizeof(output), "0x%X (", static_cast<unsigned>(ReadData));
    uart_print(output);

    if (ReadData == DIAGNOSIS_NO_FAILURE) {
        uart_print("no failure)\r\n>");
        return;
    }
    for (const register_flag &flag : DIAGNOSIS_FLAGS) {
        if ((ReadData & flag.mask) == 0) {
            uart_print(flag.text);
        }
    }
    uart_print(DIAGNOSIS_CODE_TEXTS[ReadData & DIAGNOSIS_CODE_MASK]);
    // Step back over the last ", " and close the list.
    uart_print("\b\b)\r\n>");
}

void reset_diagnosis(void) { (void)bridge_transfer(BRIDGE_CLEAR_DIAGNOSIS); }

void show_revision(void) {
    const uint8_t ReadData = bridge_read(BRIDGE_READ_REVISION);
    char output[20];
    snprintf(output, sizeof(output), "0x%X\r\n>", static_cast<unsigned>(ReadData));
    uart_print(output);
}

void show_control(void) {
    const uint8_t ReadData = bridge_read(BRIDGE_READ_CONTROL);
    char output[20];
    snprintf(output, sizeof(output), "0x%X", static_cast<unsigned>(ReadData));
    uart_print(output);

    if ((ReadData & CONTROL_BITS_MASK) != 0) {
        uart_print(" (");
        for (const register_flag &flag : CONTROL_FLAGS) {
            if ((ReadData & flag.mask) != 0) {
                uart_print(flag.text);
            }
        }
        uart_print("\b\b)");
    }
    uart_print("\r\n>");
}

// Changes one control bit and writes the other four back as read.
void set_ctrl(uint8_t bit, const char *arg) {
    const uint8_t ReadData = bridge_read(BRIDGE_READ_CONTROL) & CONTROL_BITS_MASK;
    uint8_t SendData;
    if (strcmp(arg, "0") == 0) {
        SendData = static_cast<uint8_t>(BRIDGE_WRITE_CONTROL | (ReadData & ~bit));
    } else if (strcmp(arg, "1") == 0) {
        SendData = static_cast<uint8_t>(BRIDGE_WRITE_CONTROL | ReadData | bit);
    } else {
        uart_print(UNKNOWN_ARGUMENT);
        return;
    }
    (void)bridge_transfer(SendData);
}

// Sends a raw byte, given as two hexadecimal characters, like a register
// read (twice) and shows the second answer.
void spi_write(const char *arg) {
    if (strlen(arg) != 2) {
        uart_print("wrong input - expecting 2 hex characters (e.g. '2A')\r\n>");
        return;
    }
    const uint8_t c1 = static_cast<uint8_t>(hex2dec(arg[0]));
    const uint8_t c2 = static_cast<uint8_t>(hex2dec(arg[1]));
    const uint8_t SendData = static_cast<uint8_t>((c1 << 4) + c2);
    const uint8_t ReadData = bridge_read(SendData);
    char output[10];
    snprintf(output, sizeof(output), "0x%X\r\n>", static_cast<unsigned>(ReadData));
    uart_print(output);
}

int hex2dec(char hex) {
    if (hex >= '1' && hex <= '9') {
        return hex - '0';
    }
    if (hex >= 'A' && hex <= 'F') {
        return hex - 'A' + 10;
    }
    if (hex >= 'a' && hex <= 'f') {
        return hex - 'a' + 10;
    }
    return 0;  // '0' and every character that is not a hexadecimal digit
}
