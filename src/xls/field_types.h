// DAO's field type numbers (DataTypeEnum), shared by the Excel driver, which
// stores and guesses a column's type, and the DAO wrapper, which maps value
// kinds to them. Header only.
// Layer xls; it may use base and xls/cfb.
#pragma once

constexpr short dbBoolean = 1;
constexpr short dbByte = 2;
constexpr short dbInteger = 3;
constexpr short dbLong = 4;
constexpr short dbCurrency = 5;
constexpr short dbSingle = 6;
constexpr short dbDouble = 7;
constexpr short dbDate = 8;
constexpr short dbBinary = 9;
constexpr short dbText = 10;
constexpr short dbLongBinary = 11;
constexpr short dbMemo = 12;
// A time of day or an elapsed time, and a date with its time of day.
constexpr short dbTime = 22;
constexpr short dbTimeStamp = 23;
