// The entry of the process tolmd.
int main()
{
    return 0;
}
