// A fake MySQL server on a loopback port that records every byte it
// receives. Its greeting offers no TLS (as a man in the middle that strips
// it would show), it answers the login by asking for mysql_clear_password,
// and it answers OK to everything after that.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace fake_login {

inline std::string packet(std::uint8_t sequence, const std::string& payload)
{
    std::string out;
    const auto size = static_cast<std::uint32_t>(payload.size());
    out += static_cast<char>(size & 0xFF);
    out += static_cast<char>((size >> 8) & 0xFF);
    out += static_cast<char>((size >> 16) & 0xFF);
    out += static_cast<char>(sequence);
    return out + payload;
}

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A protocol 10 greeting without CLIENT_SSL, naming mysql_native_password.
inline std::string greeting()
{
    const std::uint32_t capabilities = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x80000; // no 0x800 (TLS)
    std::string p = "\x0a";
    p += std::string("5.5.5-10.11.0-fake") + '\0';
    p += std::string("\x07\x00\x00\x00", 4); // connection id
    p += "abcdefgh";
    p += '\0';
    p += le16(static_cast<std::uint16_t>(capabilities & 0xFFFF));
    p += '\x21'; // utf8
    p += le16(2); // autocommit
    p += le16(static_cast<std::uint16_t>(capabilities >> 16));
    p += static_cast<char>(21);
    p += std::string(10, '\0');
    p += std::string("ijklmnopqrst") + '\0';
    p += std::string("mysql_native_password") + '\0';
    return packet(0, p);
}

inline const std::string ok_payload("\x00\x00\x00\x02\x00\x00\x00", 7);

// Accepts one client, greets it, asks for the clear-text password after the
// login and answers OK to everything after that; records every byte.
class server {
public:
    server()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~server()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    int port() const { return m_port; }
    // Everything the client sent, once it has gone.
    const std::string& received()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    void serve()
    {
        pollfd listening{m_listener, POLLIN, 0};
        if (::poll(&listening, 1, 10000) != 1)
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        send_all(client, greeting());
        std::string pending;
        int packets = 0;
        for (;;) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1)
                break;
            char buffer[4096];
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_received.append(buffer, static_cast<std::size_t>(got));
            pending.append(buffer, static_cast<std::size_t>(got));
            while (pending.size() >= 4) {
                const std::size_t size = static_cast<unsigned char>(pending[0]) |
                                         static_cast<unsigned char>(pending[1]) << 8 |
                                         static_cast<std::size_t>(static_cast<unsigned char>(pending[2])) << 16;
                if (pending.size() < 4 + size)
                    break;
                const auto sequence = static_cast<std::uint8_t>(pending[3] + 1);
                const bool quit = size == 1 && pending[4] == '\x01';
                pending.erase(0, 4 + size);
                if (quit)
                    break;
                ++packets;
                if (packets == 1)
                    send_all(client, packet(sequence, std::string("\xfemysql_clear_password") + '\0'));
                else
                    send_all(client, packet(packets == 2 ? sequence : 1, ok_payload));
            }
        }
        ::close(client);
    }

    static void send_all(int fd, const std::string& data)
    {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
};

} // namespace fake_login
