// Entry point. The desktop start-up is still to come; for now the program starts and exits.
int main()
{
    return 0;
}
