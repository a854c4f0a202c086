// Entry of the vorlan_server program.
int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	return 0;
}
