#pragma once
// CSerialA lands with the serial port unit.
class CSerialA { public: int m_fd = -1; };
