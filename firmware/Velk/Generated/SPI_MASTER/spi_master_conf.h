// The SPI master instance SPI: USIC0 channel 1 at 100000 bit/s, 8-bit words,
// MSB first, data out P0.7, data in P0.6, clock P0.8, select line 0 on P0.9.
#pragma once
#include "spi_master.h"

extern "C" {

extern SPI_MASTER_t SPI;
extern const SPI_MASTER_CONFIG_t SPI_Config;
extern QIR_SPI_CH_CONFIG_t SPI_Channel_Config;
extern SPI_MASTER_RUNTIME_t SPI_runtime;
extern const SPI_MASTER_GPIO_t SPI_MOSI;
extern SPI_MASTER_GPIO_CONFIG_t SPI_MOSI_Config;
extern const SPI_MASTER_GPIO_t SPI_MISO;
extern SPI_MASTER_GPIO_CONFIG_t SPI_MISO_Config;
extern const SPI_MASTER_GPIO_t SPI_SCLKOUT;
extern const SPI_MASTER_GPIO_CONFIG_t SPI_SCLKOUT_Config;
extern const SPI_MASTER_GPIO_t SPI_SS_0;
extern const SPI_MASTER_GPIO_CONFIG_t SPI_SS_0_Config;

}  // extern "C"
