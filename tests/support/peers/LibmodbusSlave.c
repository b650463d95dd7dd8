/* A Modbus slave on the C Modbus library, a peer of the tests that no code of ours builds:
 *
 *   tolm-libmodbus-slave tcp               serves unit 1 on 127.0.0.1, a free port printed first
 *   tolm-libmodbus-slave rtu PATH SPEED    serves slave 1 on the serial device PATH, 8N1
 *
 * Holding register i holds 0x1000 + 3 * i, input register i holds 0x2000 + i, coil i is set when
 * i is odd. Serves until killed. */
#include <arpa/inet.h>
#include <errno.h>
#include <modbus.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static modbus_mapping_t* image(void) {
    modbus_mapping_t* map = modbus_mapping_new(1000, 1000, 1000, 1000);
    if (map == NULL)
        return NULL;
    for (int i = 0; i < 1000; ++i) {
        map->tab_registers[i] = (uint16_t)(0x1000 + 3 * i);
        map->tab_input_registers[i] = (uint16_t)(0x2000 + i);
        map->tab_bits[i] = (uint8_t)(i % 2);
    }
    return map;
}

static void serve(modbus_t* ctx, modbus_mapping_t* map) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        int length = modbus_receive(ctx, query);
        if (length > 0)
            modbus_reply(ctx, query, length, map);
        else if (length < 0 && errno != EMBBADCRC && errno != EMBBADDATA)
            return; /* the connection ended */
    }
}

static int serveTcp(modbus_mapping_t* map) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (ctx == NULL)
        return 1;
    int server = modbus_tcp_listen(ctx, 1);
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (server < 0 || getsockname(server, (struct sockaddr*)&addr, &len) != 0)
        return 1;
    printf("%u\n", ntohs(addr.sin_port));
    fflush(stdout);
    for (;;) {
        if (modbus_tcp_accept(ctx, &server) < 0)
            return 1;
        serve(ctx, map);
        close(modbus_get_socket(ctx));
    }
}

static int serveRtu(modbus_mapping_t* map, const char* path, int speed) {
    modbus_t* ctx = modbus_new_rtu(path, speed, 'N', 8, 1);
    if (ctx == NULL || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "cannot open %s: %s\n", path, modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;)
        serve(ctx, map);
}

int main(int argc, char** argv) {
    modbus_mapping_t* map = image();
    if (map == NULL)
        return 1;
    if (argc == 2 && strcmp(argv[1], "tcp") == 0)
        return serveTcp(map);
    if (argc == 4 && strcmp(argv[1], "rtu") == 0)
        return serveRtu(map, argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: tolm-libmodbus-slave tcp | rtu PATH SPEED\n");
    return 2;
}
